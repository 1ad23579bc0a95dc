// Keeps the toolbar button's title in step with the installed version.
chrome.runtime.onInstalled.addListener(() => {
  chrome.action.setTitle({ title: `NIMBA.TOOLS ${chrome.runtime.getManifest().version}` });
});
