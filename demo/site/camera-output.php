<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Halvio Output</title>
<style>
html, body { margin: 0; height: 100%; overflow: hidden; background: #050505; }
#stage {
  position: absolute; inset: 0;
  overflow: hidden;
  background: linear-gradient(135deg, #1e3a8a, #0f766e);
  font: 600 48px/1 "DejaVu Sans", sans-serif;
  color: #ffffff;
}
#stage.solid { background: var(--solid); }
#stage.solid > * { display: none; }
/* Corner marks in fixed colours, so a camera picture can be checked pixel by pixel. */
.mark { position: absolute; width: 12.5%; height: 12.5%; }
#mark-top-left { left: 0; top: 0; background: #00c853; }
#mark-bottom-right { right: 0; bottom: 0; background: #2962ff; }
/* A bar that sweeps across the whole picture every two seconds. */
#sweep {
  position: absolute; top: 40%; height: 20%; width: 10%; left: 0;
  background: #fbbf24;
  animation: sweep 2s linear infinite;
}
@keyframes sweep { from { transform: translateX(0); } to { transform: translateX(900%); } }
#clock { position: absolute; left: 0; right: 0; top: 16%; text-align: center; font-size: 64px; }
#counter { position: absolute; left: 0; right: 0; bottom: 16%; text-align: center; font-size: 28px; opacity: .85; }
#canvas { display: none; }
#stopBtn { display: none; }
</style>
</head>
<body>
<div id="stage">
  <div class="mark" id="mark-top-left"></div>
  <div class="mark" id="mark-bottom-right"></div>
  <div id="sweep"></div>
  <div id="clock">--:--:--.-</div>
  <div id="counter">frame 0</div>
</div>
<canvas id="canvas" width="1280" height="720"></canvas>
<button id="stopBtn" type="button">Stop</button>
<script>
// The demo Output page. By default the application captures the stage
// natively ("captureOutput"); with ?mode=push the page draws its own canvas
// and pushes JPEG data URLs over the same channel.
(function () {
  var params = new URLSearchParams(location.search);
  var fps = parseInt(params.get('fps') || '24', 10);
  // capture (default), push, or blink: capture of a stage that turns red and
  // blue in turn at every 470 ms of the wall clock, for latency measurements.
  // The period is no multiple of a frame interval, so the changes fall at
  // every phase of a capture's frames rather than always at the same one.
  var mode = ['push', 'blink'].indexOf(params.get('mode')) >= 0 ? params.get('mode') : 'capture';
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.halvioFrame;
  var stage = document.getElementById('stage');
  var clock = document.getElementById('clock');
  var counter = document.getElementById('counter');
  var frames = 0;
  var running = false;
  var pushTimer = null;

  function post(message) { if (channel) channel.postMessage(message); }

  function tick() {
    var now = new Date();
    clock.textContent = now.toTimeString().slice(0, 8) + '.' + Math.floor(now.getMilliseconds() / 100);
    counter.textContent = 'frame ' + (++frames) + ' · ' + mode + ' · ' + fps + ' fps';
    requestAnimationFrame(tick);
  }
  requestAnimationFrame(tick);

  function stageRect() {
    var rect = stage.getBoundingClientRect();
    return { x: Math.round(rect.left), y: Math.round(rect.top), width: Math.round(rect.width), height: Math.round(rect.height) };
  }

  function drawCanvas(context, width, height, time) {
    var gradient = context.createLinearGradient(0, 0, width, height);
    gradient.addColorStop(0, '#1e3a8a');
    gradient.addColorStop(1, '#0f766e');
    context.fillStyle = gradient;
    context.fillRect(0, 0, width, height);
    context.fillStyle = '#00c853';
    context.fillRect(0, 0, width / 8, height / 8);
    context.fillStyle = '#2962ff';
    context.fillRect(width - width / 8, height - height / 8, width / 8, height / 8);
    context.fillStyle = '#fbbf24';
    context.fillRect((time % 2000) / 2000 * width * 0.9, height * 0.4, width / 10, height / 5);
    context.fillStyle = '#ffffff';
    context.font = '600 64px "DejaVu Sans", sans-serif';
    context.textAlign = 'center';
    context.fillText(clock.textContent, width / 2, height * 0.16 + 56);
    context.font = '600 28px "DejaVu Sans", sans-serif';
    context.fillText(counter.textContent, width / 2, height * 0.84);
  }

  function start() {
    if (running) return;
    running = true;
    var rect = stageRect();
    post({ action: 'layoutOutput', width: rect.width, height: rect.height });
    if (mode === 'push') {
      var canvas = document.getElementById('canvas');
      var context = canvas.getContext('2d');
      pushTimer = setInterval(function () {
        drawCanvas(context, canvas.width, canvas.height, performance.now());
        post({ data: canvas.toDataURL('image/jpeg', 0.82), width: canvas.width, height: canvas.height, fps: fps });
      }, 1000 / fps);
    } else {
      post({ action: 'captureOutput', x: rect.x, y: rect.y, width: rect.width, height: rect.height,
             outputWidth: 1280, outputHeight: 720, fps: fps });
    }
  }

  function stop() {
    if (!running) return;
    running = false;
    if (pushTimer) clearInterval(pushTimer);
    pushTimer = null;
    post({ action: 'stopOutputCapture' });
  }

  // The application calls this when the person stops the output.
  window.__halvioStopOutput = stop;
  document.getElementById('stopBtn').addEventListener('click', stop);

  // For measurements: a plain colour over the whole stage, or the scene again;
  // and how many animation frames the page has drawn.
  window.halvioDemo = {
    frames: function () { return frames; },
    setSolid: function (color) {
      if (color) { stage.style.setProperty('--solid', color); stage.classList.add('solid'); }
      else stage.classList.remove('solid');
    },
    start: start,
    stop: stop,
    isOutputWindow: function () { return window.__HALVIO_INTEL_OUTPUT__ === true; }
  };

  if (mode === 'blink') {
    var blink = function () {
      var now = Date.now();
      window.halvioDemo.setSolid(Math.floor(now / 470) % 2 ? '#0000ff' : '#ff0000');
      setTimeout(blink, 470 - now % 470);
    };
    blink();
  }

  // Capture starts once the page is laid out at its window's size.
  if (document.readyState === 'complete') setTimeout(start, 0);
  else window.addEventListener('load', function () { setTimeout(start, 0); });
})();
</script>
</body>
</html>
