import '@mantine/core/styles.css';
import '../shell/styles/base.css';
import '../shell/styles/shell.css';
import '../shell/styles/look.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { bootstrapPage } from './bootstrap';
import { Shell } from './shell';
import { AuthProvider } from '../account';
import { LibraryThemeProvider, ThemeProvider } from '../shell/theme/theme-provider';

bootstrapPage();

const root = document.getElementById('root');
if (root) {
  // The desk's error boundary shows its own block; nothing is logged.
  createRoot(root, { onCaughtError: () => {} }).render(
    <StrictMode>
      <ThemeProvider>
        <LibraryThemeProvider>
          <AuthProvider>
            <Shell />
          </AuthProvider>
        </LibraryThemeProvider>
      </ThemeProvider>
    </StrictMode>,
  );
}
