// Island page entry.
import './island.css';
import { loadWebFonts } from '../web-fonts';
import { startIsland } from './page';

loadWebFonts();
startIsland();
