// Keeps the launch settings staged beside the manifest where the extension's
// pages can read them without another fetch.
async function loadConfig() {
  try {
    const response = await fetch(chrome.runtime.getURL("vorne-config.json"));
    return await response.json();
  } catch {
    return null; // loaded without staging: there is no profile to serve
  }
}

loadConfig().then((config) => {
  if (config) chrome.storage.session.set({ vorneConfig: config });
});
