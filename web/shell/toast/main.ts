// Toast page entry.
import './toast.css';
import { loadWebFonts } from '../web-fonts';
import { startToast } from './page';

document.documentElement.dataset.page = 'toast';
loadWebFonts();
startToast();
