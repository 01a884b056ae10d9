// Installs the recording bridge from `window.__testBridge` (when a test set
// it) before any page module reads the bridge: imported first by bare-page
// entries.
import { installRecordingBridge } from '../../web/shell/bridge-stub.ts';

if (window.__testBridge) installRecordingBridge(window, window.__testBridge);
