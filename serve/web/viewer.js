// The viewer: renders each change (a proxy while a slider moves, the full image on
// release), shows each of the tool's outputs (those holding data with a gain) or the
// input, or a wipe between the input and the main output, fit to the window or 1:1,
// with pan and zoom. The outputs are the panel's (/api/panel). A reply older than the
// newest picture shown is never shown. Hovering reads the float values of every layer
// at the pixel (/api/probe), a histogram shows the shown layer's float values
// (/api/histogram), and exposure, gamma and a channel solo change the picture the
// server makes, never the files saved.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const view = $('view'), stage = $('stage'), base = $('base'), top = $('top'), wipeLine = $('wipe-line');
  // The server's name for the input's picture, and the viewer's own for the wipe.
  const inputLayer = 'Input', wipeLayer = 'Wipe';
  let layers = [];        // {id, label, data}: the outputs, then the input and the wipe
  let layer = null;       // the one shown
  let panel = null;
  let asked = 0;          // the number of the newest render asked for
  let shown = 0;          // the number of the render whose picture is shown
  let shownReply = null;  // that render's reply
  let zoom = 1, panX = 0, panY = 0, fitted = true;
  let shownShrink = 1;    // how many times smaller than the render the shown picture is
  let sharpen = null;     // a timer to fetch a sharper picture after zooming in
  let framePending = null;
  let solo = 'colour';    // the channel shown: colour, r, g, b, a or l
  const soloNames = [['colour', 'C', 'Colour'], ['r', 'R', 'Red'], ['g', 'G', 'Green'], ['b', 'B', 'Blue'],
    ['a', 'A', 'Alpha'], ['l', 'L', 'Luminance (Rec. 709)']];

  function status(text) { $('status').textContent = text; }
  function message(text) { $('message').textContent = text || ''; }

  // Fetches a picture once and shows it in `img` when decoded, unless a newer one was
  // asked for the same `img` meanwhile.
  async function loadImage(img, url) {
    const number = (img.asked = (img.asked || 0) + 1);
    const response = await fetch(url);
    if (!response.ok) throw new Error('cannot load a picture: ' + response.status);
    const address = URL.createObjectURL(await response.blob());
    const next = new Image();
    next.src = address;
    await next.decode();
    if (number !== img.asked) {
      URL.revokeObjectURL(address);
      return;
    }
    const old = img.dataset.address;
    img.src = address;
    img.dataset.address = address;
    img.dataset.source = url;
    if (old) URL.revokeObjectURL(old);
  }

  function gain() { return Number($('gain').value); }
  function exposure() { return Number($('exposure').value); }
  function gamma() { return Number($('gamma').value); }

  // A picture of a layer of a render, through the display transform and the look.
  function pictureURL(layerID, id, shrink) {
    const look = new URLSearchParams({ exposure: exposure(), gamma: gamma(), solo });
    return varnel.pictureURL(layerID, id, gain(), shrink) + '&' + look.toString();
  }

  // The output a wipe sets against the input: the panel's main output, else the first.
  function mainOutput() { return panel.mainOutput || panel.outputs[0].id; }

  function shownData() { return layer !== null && layer.data; }

  // How many times smaller than a full render the picture may be: no more pixels than the
  // view shows at this zoom. A proxy is sent as rendered.
  function shrinkFor(reply) {
    if (reply.width < panel.input.width) return 1;
    return Math.min(16, Math.max(1, Math.floor(1 / (zoom * (window.devicePixelRatio || 1)))));
  }

  // The pictures of the shown render for the chosen layer.
  async function showPictures(reply) {
    const id = reply.id;
    const wiping = layer.id === wipeLayer;
    const shrink = shrinkFor(reply);
    const loads = [loadImage(base, pictureURL(wiping ? inputLayer : layer.id, id, shrink))];
    if (wiping) loads.push(loadImage(top, pictureURL(mainOutput(), id, shrink)));
    loads.push(showHistogram(reply));
    await Promise.all(loads);
    shownShrink = shrink;
    top.hidden = !wiping;
    wipeLine.style.display = wiping ? 'block' : 'none';
    applyWipe();
  }

  async function render(final) {
    const number = ++asked;
    const started = performance.now();
    const proxy = !final;
    try {
      const reply = await varnel.api('/api/render', { settings: varnel.settings(), proxy, workingSpace: varnel.workingSpace() });
      if (reply.outcome !== 'done' || number < shown) return;
      await showPictures(reply);
      if (number < shown) return;
      shown = number;
      shownReply = reply;
      probeAgain();
      const total = performance.now() - started;
      const kind = proxy ? 'proxy ' + reply.width + '×' + reply.height : 'full ' + reply.width + '×' + reply.height;
      status(kind + ': render ' + (reply.seconds * 1000).toFixed(0) + ' ms, on screen ' + total.toFixed(0) + ' ms');
      document.body.dataset.shown = String(shown);
      document.body.dataset.shownKind = proxy ? 'proxy' : 'full';
      document.body.dataset.shownId = String(reply.id);
      document.body.dataset.shownMs = total.toFixed(1);
      document.body.dataset.shownAt = String(performance.now());
      document.body.dataset.renderMs = (reply.seconds * 1000).toFixed(1);
      message('');
    } catch (error) {
      message(error.message);
    }
  }

  // While a slider moves, at most one proxy render is asked for per frame.
  function changed(final) {
    if (final) {
      if (framePending) cancelAnimationFrame(framePending);
      framePending = null;
      render(true);
    } else if (!framePending) {
      framePending = requestAnimationFrame(() => { framePending = null; render(false); });
    }
    updateCommandLine();
  }

  // Replies may come back out of order: only the last change's is shown.
  let commandLineAsked = 0;
  async function updateCommandLine() {
    const asked = ++commandLineAsked;
    try {
      const reply = await varnel.api('/api/commandline', {
        settings: varnel.settings(), outputs: varnel.chosenOutputs(), workingSpace: varnel.workingSpace() });
      if (asked === commandLineAsked) $('command-line').textContent = reply.commandLine;
    } catch (error) {
      if (asked === commandLineAsked) message(error.message);
    }
  }

  // The layer whose values are under the pointer: in a wipe, the input left of the line.
  function layerAt(x) {
    if (layer.id !== wipeLayer) return layer.id;
    return x < Number($('wipe').value) / 100 * panel.input.width ? inputLayer : mainOutput();
  }

  function histogramLayer() { return layer.id === wipeLayer ? mainOutput() : layer.id; }

  // A float as the readout shows it.
  function figure(value) {
    if (value === null || value === undefined) return 'NaN';
    return Math.abs(value) >= 1000 ? value.toExponential(3) : value.toFixed(4);
  }

  // The probe: one request in flight; the newest point waits for it, older ones are
  // dropped.
  let probing = false, probeWaiting = null, probeLast = null;
  function probe(point) {
    probeLast = point;
    if (probing) {
      probeWaiting = point;
      return;
    }
    if (!shownReply || !point) return;
    probing = true;
    const id = shownReply.id;
    const started = performance.now();
    varnel.api('/api/probe?' + new URLSearchParams({ id, x: point.x, y: point.y }).toString())
      .then((reply) => showProbe(reply, point, performance.now() - started))
      .catch(() => { /* a render no longer kept: the next move asks the newer one */ })
      .finally(() => {
        probing = false;
        const next = probeWaiting;
        probeWaiting = null;
        if (next) probe(next);
      });
  }
  function probeAgain() { if (probeLast) probe(probeLast); }

  function showProbe(reply, point, ms) {
    const shownLayer = layerAt(point.x);
    const names = [inputLayer, ...panel.outputs.map((output) => output.id)].filter((name) => reply.layers[name]);
    const labels = Object.fromEntries(layers.map((each) => [each.id, each.label]));
    const box = $('probe');
    box.replaceChildren();
    const where = document.createElement('p');
    where.textContent = 'x ' + point.x + ', y ' + point.y;
    if (reply.proxy) {
      const proxy = document.createElement('span');
      proxy.className = 'proxy';
      proxy.textContent = ' · proxy pixel ' + reply.x + ', ' + reply.y;
      where.append(proxy);
    }
    const values = reply.layers[shownLayer];
    const line = document.createElement('p');
    line.id = 'probe-shown';
    line.textContent = (labels[shownLayer] || shownLayer) + ': ' + (values ? values.map(figure).join('  ') : '');
    const table = document.createElement('table');
    const head = table.insertRow();
    for (const text of ['', 'R', 'G', 'B', 'A']) head.append(Object.assign(document.createElement('th'), { textContent: text }));
    for (const name of names) {
      const row = table.insertRow();
      row.dataset.layer = name;
      if (name === shownLayer) row.className = 'shown';
      row.append(Object.assign(document.createElement('th'), { textContent: labels[name] || name }));
      for (const value of reply.layers[name]) row.insertCell().textContent = figure(value);
    }
    box.append(where, line, table);
    box.dataset.reply = JSON.stringify(reply);
    box.dataset.x = String(point.x);
    box.dataset.y = String(point.y);
    box.dataset.shownLayer = shownLayer;
    box.dataset.ms = ms.toFixed(1);
  }

  // The shown layer's histogram, drawn when it comes, unless a newer one was asked.
  // A change of look or gain keeps the layer's values: their histogram is not asked again.
  let histogramAsked = 0, histogramOf = '';
  async function showHistogram(reply) {
    const name = histogramLayer();
    if (histogramOf === reply.id + ' ' + name) return;
    histogramOf = reply.id + ' ' + name;
    const number = ++histogramAsked;
    const started = performance.now();
    try {
      const histogram = await varnel.api('/api/histogram?' + new URLSearchParams({ layer: name, id: reply.id }).toString());
      if (number === histogramAsked) drawHistogram(histogram, name, performance.now() - started);
    } catch (error) {
      if (number === histogramAsked) {
        histogramOf = '';
        $('histogram-note').textContent = error.message;
      }
    }
  }

  function drawHistogram(histogram, name, ms) {
    const canvas = $('histogram');
    const context = canvas.getContext('2d');
    const { width, height } = canvas;
    const span = histogram.highest - histogram.lowest;
    const xOf = (value) => (value - histogram.lowest) / span * width;
    context.clearRect(0, 0, width, height);
    // Counts on a log scale, so that a few pixels beyond 1 still show.
    const channels = ['R', 'G', 'B'].map((key) => histogram.channels[key]);
    const most = Math.max(1, ...channels.flatMap((channel) => channel.bins));
    const barHeight = (count) => (count ? Math.log1p(count) / Math.log1p(most) * (height - 4) : 0);
    const binWidth = width / channels[0].bins.length;
    context.globalCompositeOperation = 'lighter';
    const colours = ['rgba(230,70,70,0.75)', 'rgba(70,200,70,0.75)', 'rgba(80,120,255,0.75)'];
    channels.forEach((channel, c) => {
      context.fillStyle = colours[c];
      channel.bins.forEach((count, i) => {
        const h = barHeight(count);
        if (h) context.fillRect(i * binWidth, height - h, Math.ceil(binWidth), h);
      });
    });
    context.globalCompositeOperation = 'source-over';
    context.strokeStyle = 'rgba(255,255,255,0.5)';
    context.setLineDash([3, 3]);
    for (const mark of [0, 1]) {
      context.beginPath();
      context.moveTo(xOf(mark) + 0.5, 0);
      context.lineTo(xOf(mark) + 0.5, height);
      context.stroke();
    }
    context.setLineDash([]);
    const luminance = histogram.channels.L;
    context.strokeStyle = 'rgba(255,255,255,0.8)';
    context.beginPath();
    luminance.bins.forEach((count, i) => {
      const x = (i + 0.5) * binWidth, y = height - barHeight(count);
      if (i === 0) context.moveTo(x, y); else context.lineTo(x, y);
    });
    context.stroke();
    const counts = (key) => channels.map((channel) => channel[key]).join('/');
    $('histogram-note').textContent = name + ', ' + histogram.lowest + ' to ' + histogram.highest + ' (R/G/B): above 1 ' +
      counts('aboveOne') + ', below 0 ' + counts('belowZero') + '; beyond: under ' + counts('under') + ', over ' +
      counts('over') + (channels.some((channel) => channel.nan) ? ', NaN ' + counts('nan') : '');
    canvas.dataset.layer = name;
    canvas.dataset.id = String(histogram.id);
    canvas.dataset.aboveOne = JSON.stringify(Object.fromEntries(['R', 'G', 'B'].map((key) => [key, histogram.channels[key].aboveOne])));
    canvas.dataset.ms = ms.toFixed(1);
  }

  // Exposure and gamma are the colour layers' (the detail layer has its gain); the solo
  // is every layer's.
  function showLook() {
    const data = shownData();
    for (const id of ['exposure', 'gamma']) {
      $(id).disabled = data;
      $(id + '-label').setAttribute('aria-disabled', String(data));
      $(id + '-label').title = data ? 'Display only; not for a detail layer, whose gain is its exposure' : 'Display only';
    }
    $('exposure-value').textContent = (exposure() >= 0 ? '+' : '') + exposure().toFixed(1);
    $('gamma-value').textContent = gamma().toFixed(2);
    document.querySelectorAll('#solo button').forEach((button) =>
      button.setAttribute('aria-checked', String(button.dataset.solo === solo)));
    document.body.dataset.look = JSON.stringify({ exposure: exposure(), gamma: gamma(), solo });
  }

  function lookChanged() {
    showLook();
    if (shownReply) showPictures(shownReply).catch((error) => message(error.message));
  }

  function chooseSolo(chosen) {
    solo = chosen;
    lookChanged();
  }

  async function save() {
    $('save-result').textContent = 'saving…';
    try {
      const reply = await varnel.api('/api/save', {
        settings: varnel.settings(), outputs: varnel.chosenOutputs(), workingSpace: varnel.workingSpace() });
      $('save-result').textContent = 'saved ' + reply.files.join(', ') + ' in ' + reply.seconds.toFixed(2) + ' s';
      // What varnel would have warned of for these files, one line each, as it words them.
      for (const text of reply.warnings || []) {
        const line = document.createElement('span');
        line.className = 'save-warning';
        line.textContent = 'warning: ' + text;
        $('save-result').append(line);
      }
      $('command-line').textContent = reply.commandLine;
      message('');
    } catch (error) {
      $('save-result').textContent = '';
      message(error.message);
    }
  }

  // Pan and zoom: the stage holds the picture at the input's size, scaled by `zoom`.
  function applyView() {
    stage.style.transform = 'translate(' + panX + 'px,' + panY + 'px) scale(' + zoom + ')';
    stage.classList.toggle('pixels', zoom >= 2);
    $('zoom').textContent = (zoom * 100).toFixed(zoom < 0.1 ? 1 : 0) + '%';
    // Zoomed in past what the shown picture holds: fetch a sharper one once zooming stops.
    if (shownReply && shrinkFor(shownReply) < shownShrink) {
      clearTimeout(sharpen);
      sharpen = setTimeout(() => showPictures(shownReply).catch((error) => message(error.message)), 150);
    }
  }

  function fit() {
    const width = panel.input.width, height = panel.input.height;
    zoom = Math.min(view.clientWidth / width, view.clientHeight / height);
    panX = (view.clientWidth - width * zoom) / 2;
    panY = (view.clientHeight - height * zoom) / 2;
    fitted = true;
    applyView();
  }

  function zoomAt(factor, x, y) {
    const next = Math.min(32, Math.max(0.01, zoom * factor));
    panX = x - (x - panX) * (next / zoom);
    panY = y - (y - panY) * (next / zoom);
    zoom = next;
    fitted = false;
    applyView();
  }

  function actualSize() {
    zoomAt(1 / zoom, view.clientWidth / 2, view.clientHeight / 2);
  }

  function applyWipe() {
    const at = Number($('wipe').value);
    top.style.clipPath = 'inset(0 0 0 ' + at + '%)';
    wipeLine.style.left = (at / 100 * panel.input.width) + 'px';
  }

  function selectLayer(chosen) {
    layer = chosen;
    document.querySelectorAll('#layers button').forEach((button) =>
      button.setAttribute('aria-checked', String(button.dataset.layer === chosen.id)));
    $('gain-label').hidden = !chosen.data;
    $('wipe-label').hidden = chosen.id !== wipeLayer;
    showLook();
    probeAgain();
    if (shownReply) showPictures(shownReply).catch((error) => message(error.message));
  }

  function setUpViewer() {
    const outputs = panel.outputs.map((output) => ({ id: output.id, label: output.label, data: output.data }));
    const main = outputs.find((output) => output.id === mainOutput());
    layers = [...outputs, { id: inputLayer, label: inputLayer, data: false },
      { id: wipeLayer, label: 'Wipe ' + inputLayer + ' | ' + main.label, data: false }];
    for (const each of layers) {
      const button = document.createElement('button');
      button.type = 'button';
      button.role = 'radio';
      button.dataset.layer = each.id;
      button.id = 'layer-' + each.id;
      button.textContent = each.label;
      button.addEventListener('click', () => selectLayer(each));
      $('layers').append(button);
    }
    for (const img of [base, top]) {
      img.style.width = panel.input.width + 'px';
      img.style.height = panel.input.height + 'px';
    }
    wipeLine.style.height = panel.input.height + 'px';
    $('gain').addEventListener('input', () => {
      $('gain-value').textContent = '×' + gain();
      if (shownReply && shownData()) showPictures(shownReply).catch((error) => message(error.message));
    });
    $('wipe').addEventListener('input', applyWipe);
    for (const [id, label, title] of soloNames) {
      const button = document.createElement('button');
      button.type = 'button';
      button.role = 'radio';
      button.id = 'solo-' + id;
      button.dataset.solo = id;
      button.textContent = label;
      button.title = title + (id === 'colour' ? ' (c or Esc)' : ' (' + id + (id === 'l' ? ' or y' : '') + ')');
      button.addEventListener('click', () => chooseSolo(id));
      $('solo').append(button);
    }
    $('exposure').addEventListener('input', lookChanged);
    $('gamma').addEventListener('input', lookChanged);
    $('exposure').addEventListener('dblclick', () => { $('exposure').value = 0; lookChanged(); });
    $('gamma').addEventListener('dblclick', () => { $('gamma').value = 1; lookChanged(); });
    // The solo's keys, anywhere but in a field being typed in.
    document.addEventListener('keydown', (event) => {
      if (event.ctrlKey || event.metaKey || event.altKey) return;
      if (event.target.closest && event.target.closest('input[type=text], select, textarea, pre')) return;
      const keys = { r: 'r', g: 'g', b: 'b', a: 'a', l: 'l', y: 'l', c: 'colour', escape: 'colour' };
      const chosen = keys[event.key.toLowerCase()];
      if (!chosen) return;
      event.preventDefault();
      chooseSolo(chosen);
    });
    $('fit').addEventListener('click', fit);
    $('actual').addEventListener('click', actualSize);
    $('save-button').addEventListener('click', save);
    $('copy-button').addEventListener('click', () => navigator.clipboard?.writeText($('command-line').textContent));
    document.querySelectorAll('#save-outputs input').forEach((box) => box.addEventListener('change', updateCommandLine));
    view.addEventListener('wheel', (event) => {
      event.preventDefault();
      const box = view.getBoundingClientRect();
      zoomAt(Math.exp(-event.deltaY * 0.0015), event.clientX - box.left, event.clientY - box.top);
    }, { passive: false });
    let drag = null;
    view.addEventListener('pointerdown', (event) => {
      drag = { x: event.clientX - panX, y: event.clientY - panY };
      view.setPointerCapture(event.pointerId);
      view.classList.add('dragging');
    });
    view.addEventListener('pointermove', (event) => {
      if (!drag) {
        const box = view.getBoundingClientRect();
        const x = Math.floor((event.clientX - box.left - panX) / zoom), y = Math.floor((event.clientY - box.top - panY) / zoom);
        if (x >= 0 && y >= 0 && x < panel.input.width && y < panel.input.height) probe({ x, y });
        return;
      }
      panX = event.clientX - drag.x;
      panY = event.clientY - drag.y;
      fitted = false;
      applyView();
    });
    view.addEventListener('pointerup', () => { drag = null; view.classList.remove('dragging'); });
    view.addEventListener('keydown', (event) => {
      const middle = [view.clientWidth / 2, view.clientHeight / 2];
      if (event.key === '+' || event.key === '=') zoomAt(1.25, ...middle);
      else if (event.key === '-') zoomAt(0.8, ...middle);
      else if (event.key === '0' || event.key === 'f') fit();
      else if (event.key === '1') actualSize();
      else return;
      event.preventDefault();
    });
    new ResizeObserver(() => { if (fitted) fit(); }).observe(view);
    const data = outputs.filter((output) => output.data).map((output) => output.label);
    $('display-note').textContent = 'Display only: ' + panel.input.display +
      (data.length ? '; ' + data.join(', ') + ' as 0.5 + gain × (value − 0.5)' : '') +
      '; exposure, gamma and solo for display only. Files are saved from the float data.';
    selectLayer(main);
    fit();
  }

  varnel.start().then((loaded) => {
    panel = loaded;
    setUpViewer();
    varnel.onChange(changed);
    render(true);
    updateCommandLine();
  }).catch((error) => message(error.message));
})();
