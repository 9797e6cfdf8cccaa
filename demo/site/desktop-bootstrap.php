<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Halvio</title>
<style>
:root { color-scheme: dark; }
* { box-sizing: border-box; }
body {
  margin: 0;
  min-height: 100vh;
  background: linear-gradient(160deg, #111111, #161616 55%, #101010);
  color: #f3f4f6;
  font: 14px/1.6 system-ui, "DejaVu Sans", sans-serif;
}
header {
  display: flex;
  align-items: center;
  gap: 12px;
  padding: 18px 32px;
  border-bottom: 1px solid #262626;
}
.logo {
  width: 28px;
  height: 28px;
  border-radius: 8px;
  background: linear-gradient(135deg, #7c8cff, #aab8ff);
}
header h1 { margin: 0; font-size: 18px; font-weight: 680; }
header .where { margin-left: auto; color: #858b98; font-size: 12px; }
main {
  display: grid;
  grid-template-columns: repeat(auto-fill, minmax(320px, 1fr));
  gap: 18px;
  padding: 28px 32px;
}
section {
  padding: 20px 22px;
  background: #171717;
  border: 1px solid #2d2d2d;
  border-radius: 16px;
}
h2 { margin: 0 0 10px; font-size: 15px; }
a { color: #aab8ff; }
ul { margin: 0; padding-left: 18px; }
button, input[type=text], input[type=submit] {
  font: inherit;
  color: #eeeeee;
  background: #303033;
  border: 1px solid #48484b;
  border-radius: 8px;
  padding: 6px 12px;
}
button:hover, input[type=submit]:hover { background: #3a3a3e; }
output { display: block; margin-top: 8px; color: #b1b5bf; font-size: 12px; min-height: 1.6em; }
</style>
</head>
<body>
<header>
  <div class="logo" aria-hidden="true"></div>
  <h1>Halvio</h1>
  <span class="where" id="where"></span>
</header>
<main>
  <section>
    <h2>Links</h2>
    <ul>
      <li><a id="link-plain" href="/desktop-bootstrap.php?page=second&amp;a=1&amp;b=2">Another page</a></li>
      <li><a id="link-cached" href="/desktop-bootstrap.php?page=cached&amp;halvio_cache=42">A page that already carries its cache item</a></li>
      <li><a id="link-scheme" href="halvio-demo:settings">A custom scheme</a></li>
      <li><a id="link-mail" href="mailto:support@halvio.example">Write to support</a></li>
    </ul>
  </section>
  <section>
    <h2>Search (GET form)</h2>
    <form id="search-form" method="get" action="/desktop-bootstrap.php">
      <input type="text" name="q" value="studio">
      <input type="submit" id="search-submit" value="Search">
    </form>
  </section>
  <section>
    <h2>Save (script POST)</h2>
    <button id="post-button" type="button">Save settings</button>
    <output id="post-result"></output>
  </section>
  <section>
    <h2>OBS connection</h2>
    <button id="prompt-button" type="button">Connect to OBS</button>
    <output id="prompt-result"></output>
  </section>
  <section>
    <h2>Reference media</h2>
    <p><label>One image <input id="reference-file" type="file" accept="image/*"></label></p>
    <p><label>Several files <input id="reference-files" type="file" multiple></label></p>
    <output id="file-result"></output>
  </section>
  <section>
    <h2>Camera</h2>
    <button id="camera-button" type="button">Use camera and microphone</button>
    <output id="camera-result"></output>
  </section>
  <section>
    <h2>Output</h2>
    <button id="output-button" type="button">Start output</button>
    <select id="output-aspect" aria-label="Aspect ratio">
      <option>16:9</option><option>4:3</option><option>1:1</option><option>3:4</option><option>9:16</option>
    </select>
    <button id="popup-button" type="button">Open output window</button>
  </section>
</main>
<script>
(function () {
  var params = new URLSearchParams(location.search);
  document.getElementById('where').textContent =
      location.host + (params.has('page') ? ' · ' + params.get('page') : '');

  document.getElementById('post-button').addEventListener('click', function () {
    var form = document.createElement('form');
    form.method = 'post';
    form.action = '/desktop-bootstrap.php?page=saved';
    var field = document.createElement('input');
    field.type = 'hidden';
    field.name = 'setting';
    field.value = 'saved';
    form.appendChild(field);
    document.body.appendChild(form);
    form.submit();
  });

  document.getElementById('prompt-button').addEventListener('click', function () {
    var answer = window.prompt('Enter the OBS WebSocket password');
    document.getElementById('prompt-result').textContent =
        answer === null ? 'cancelled' : 'entered:' + answer;
  });

  function showFiles(event) {
    var names = Array.prototype.map.call(event.target.files, function (file) { return file.name; });
    document.getElementById('file-result').textContent = names.length + ':' + names.join(',');
  }
  document.getElementById('reference-file').addEventListener('change', showFiles);
  document.getElementById('reference-files').addEventListener('change', showFiles);

  document.getElementById('camera-button').addEventListener('click', function () {
    var result = document.getElementById('camera-result');
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      result.textContent = 'unavailable';
      return;
    }
    navigator.mediaDevices.getUserMedia({ video: true, audio: true }).then(function (stream) {
      result.textContent = 'granted';
      stream.getTracks().forEach(function (track) { track.stop(); });
    }, function (error) {
      result.textContent = 'denied:' + error.name;
    });
  });

  document.getElementById('output-button').addEventListener('click', function () {
    var aspect = document.getElementById('output-aspect').value;
    var query = new URLSearchParams(location.search);
    var url = '/camera-output.php?aspect_ratio=' + encodeURIComponent(aspect);
    if (query.has('fps')) url += '&fps=' + encodeURIComponent(query.get('fps'));
    if (query.has('mode')) url += '&mode=' + encodeURIComponent(query.get('mode'));
    window.open(url, 'halvio-output');
  });
  // ?autostart=1 opens the Output page as soon as this page has loaded (the demo's headless run).
  if (new URLSearchParams(location.search).get('autostart') === '1')
    window.addEventListener('load', function () { document.getElementById('output-button').click(); });

  document.getElementById('popup-button').addEventListener('click', function () {
    window.open('/desktop-bootstrap.php?page=popup', 'halvio-output', 'width=640,height=360');
  });
})();
</script>
</body>
</html>
