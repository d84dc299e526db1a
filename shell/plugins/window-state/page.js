// Saving and restoring window geometry.
(() => {
  const k = window.__KELBRI__;
  if (!k) return;
  const invoke = k.core.invoke;
  const StateFlags = Object.freeze({ SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32, ALL: 63 });
  k.windowState = Object.freeze({
    StateFlags,
    saveWindowState: (flags = StateFlags.ALL) => invoke("plugin:window-state|save_window_state", { flags }),
    restoreState: (label, flags = StateFlags.ALL) => invoke("plugin:window-state|restore_state", { label, flags }),
    filename: () => invoke("plugin:window-state|filename"),
  });
})();
