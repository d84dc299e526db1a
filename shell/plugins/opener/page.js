// Qualifying link clicks go to the system's default handler.
(() => {
  const k = window.__KELBRI__;
  if (!k) return;
  const open = (url, openWith) => k.core.invoke("plugin:opener|open_url", { url, with: openWith });
  k.opener = Object.freeze({ openUrl: open });
  const handed = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find((n) => n instanceof HTMLAnchorElement || n instanceof HTMLAreaElement);
    if (!link || !link.href || !(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    if (!handed.includes(link.protocol)) return;
    e.preventDefault();
    open(link.href).catch(() => {});
  });
})();
