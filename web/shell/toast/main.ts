// Toast page entry. The notice card itself is built with the toast windows.
document.documentElement.dataset.page = 'toast';
