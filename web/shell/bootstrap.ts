// Steps that run once when the main page's script is evaluated, before the
// first render.
import { installDragRegions } from './bridge';
import { installLiquidGlass } from './liquid-glass';
import { installContextMenuRule, installSelectionRules } from './selection-rules';
import { applyStoredLook } from './theme/theme-provider';
import { installTooltipLayer } from './tooltip-layer';
import { applyUiScale, readUiScale } from './ui-scale';
import { loadWebFonts } from './web-fonts';

export function bootstrapPage(): void {
  applyUiScale(readUiScale());
  installSelectionRules();
  installLiquidGlass();
  installTooltipLayer();
  installContextMenuRule();
  installDragRegions();
  applyStoredLook();
  loadWebFonts();
}
