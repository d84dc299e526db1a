// Qualifying link clicks go to the system's default handler.
(() => {
  const k = window.__KELBRI__;
  if (!k) return;
  const open = (url, openWith) => k.core.invoke("plugin:opener|open_url", { url, with: openWith });
  k.opener = Object.freeze({ openUrl: open });
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find((el) => el instanceof HTMLAnchorElement || el instanceof HTMLAreaElement);
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    const protocol = new URL(link.href).protocol;
    if (!["http:", "https:", "mailto:", "tel:"].includes(protocol)) return;
    e.preventDefault();
    open(link.href).catch(() => {});
  });
})();
