// Posts the name of the renderer that draws WebGL here, or null when there is no WebGL.
const gl = typeof OffscreenCanvas === 'undefined' ? null : new OffscreenCanvas(1, 1).getContext('webgl');
const info = gl?.getExtension('WEBGL_debug_renderer_info');
postMessage(gl ? String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER)) : null);
gl?.getExtension('WEBGL_lose_context')?.loseContext();
