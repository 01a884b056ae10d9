// Island page entry. The island itself is built with the island driver.
document.documentElement.dataset.page = 'mini';
