// Steps that run once when the main page's script is evaluated, before the
// first render.
import { installDragRegions } from '../shell/bridge';
import { installLiquidGlass } from '../shell/liquid-glass';
import { installContextMenuRule, installSelectionRules } from '../shell/selection-rules';
import { applyStoredLook } from '../shell/theme/theme-provider';
import { installTooltipLayer } from '../shell/tooltip-layer';
import { applyUiScale, readUiScale } from '../shell/ui-scale';
import { loadWebFonts } from '../shell/web-fonts';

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
