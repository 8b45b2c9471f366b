// The viewer: renders each change (a proxy while a slider moves, the full image on
// release), shows each of the tool's outputs (those holding data with a gain) or the
// input, or a wipe between the input and the main output, fit to the window or 1:1,
// with pan and zoom. The outputs are the panel's (/api/panel). A reply older than the
// newest picture shown is never shown. Hovering reads the float values of every layer
// at the pixel (/api/probe), a histogram shows the shown layer's float values
// (/api/histogram), and exposure, gamma, a channel solo and, with a colour config that
// has displays, its display and view change the picture the server makes, never the
// files saved. A snapshot keeps a render on the server with its
// settings: the viewer toggles between it and the live render, or wipes any two layers
// of either (A | B, Input | the main output unless chosen), and Restore gives its
// settings back to the panel. A sequence's frame is the frame bar's (frames.js): each
// render is of the frame it shows, and a snapshot holds the frame it was taken on.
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
  let snapshot = null;        // the server's snapshot (/api/snapshot), or null
  let showingSnapshot = false; // the snapshot's picture shown instead of the live one
  let pickA = null, pickB = null;  // the wipe's sides: {from: 'live' or 'snapshot', layer}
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

  // The display and view chosen, when the colour config has displays.
  function chosenView() {
    return panel.colour?.displays ? { display: $('display-picker').value, view: $('view-picker').value } : {};
  }

  // A picture of a layer of a render, through the display transform and the look.
  function pictureURL(layerID, id, shrink) {
    const look = new URLSearchParams({ exposure: exposure(), gamma: gamma(), solo, ...chosenView() });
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
  // The render a side comes from: the live one shown or the snapshot.
  function renderOf(source, reply = shownReply) { return source.from === 'snapshot' && snapshot ? snapshot : reply; }

  // What is drawn: the wipe's two sides, or the shown layer of the live render or the
  // snapshot.
  function sources() {
    if (layer.id === wipeLayer) return [pickA, pickB];
    return [{ from: showingSnapshot && snapshot ? 'snapshot' : 'live', layer: layer.id }];
  }

  async function showPictures(reply) {
    const wiping = layer.id === wipeLayer;
    const drawn = sources();
    const shrinks = drawn.map((source) => shrinkFor(renderOf(source, reply)));
    const loads = drawn.map((source, i) =>
      loadImage(i ? top : base, pictureURL(source.layer, renderOf(source, reply).id, shrinks[i])));
    loads.push(showHistogram(reply));
    await Promise.all(loads);
    document.body.dataset.drawn = JSON.stringify(drawn.map((source) => ({ ...source, id: renderOf(source, reply).id })));
    shownShrink = Math.min(...shrinks);
    top.hidden = !wiping;
    wipeLine.style.display = wiping ? 'block' : 'none';
    applyWipe();
  }

  async function render(final) {
    const number = ++asked;
    const started = performance.now();
    const proxy = !final;
    // While the sequence is saved the server's scheduler is its: the render follows it.
    if (varnelFrames.saving()) {
      status('renders wait until the sequence is saved');
      return;
    }
    const frame = varnelFrames.shown();
    try {
      const settings = varnel.settings(), workingSpace = varnel.workingSpace();
      const reply = await varnel.api('/api/render', { settings, proxy, workingSpace, frame });
      if (reply.outcome !== 'done' || number < shown) return;
      Object.assign(reply, { settings, workingSpace, frame });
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
      if (frame !== undefined) document.body.dataset.shownFrame = String(frame);
      varnelFrames.rendered(frame, null);
      message('');
    } catch (error) {
      message(error.message);
      if (number >= shown) varnelFrames.rendered(frame, error.message);
    }
  }

  // While a slider moves, at most one proxy render is asked for per frame.
  function changed(final) {
    varnelFrames.stop();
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

  // The side whose values are under the pointer: in a wipe, A left of the line.
  function sourceAt(x) {
    const [first, second] = sources();
    if (!second) return first;
    return x < Number($('wipe').value) / 100 * panel.input.width ? first : second;
  }

  // A wipe's histogram is of its B side.
  function histogramSource() { return sources().at(-1); }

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
    const id = renderOf(sourceAt(point.x)).id;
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
    const shownLayer = sourceAt(point.x).layer;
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
    const source = histogramSource();
    const name = source.layer, id = renderOf(source, reply).id;
    if (histogramOf === id + ' ' + name) return;
    histogramOf = id + ' ' + name;
    const number = ++histogramAsked;
    const started = performance.now();
    try {
      const histogram = await varnel.api('/api/histogram?' + new URLSearchParams({ layer: name, id }).toString());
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
    document.body.dataset.look = JSON.stringify({ exposure: exposure(), gamma: gamma(), solo, ...chosenView() });
    showDisplayNote();
  }

  // What the picture shows, under it: the view chosen, or the built-in curve.
  function showDisplayNote() {
    const { display, view } = chosenView();
    const colour = display ? 'display ' + display + ', view ' + view + ' (from ' + panel.colour.input +
      ') clamped to 0..1, 8-bit JPEG' : panel.input.display;
    const data = layers.filter((each) => each.data).map((each) => each.label);
    $('display-note').textContent = 'Display only: ' + colour +
      (data.length ? '; ' + data.join(', ') + ' as 0.5 + gain × (value − 0.5)' : '') +
      '; exposure, gamma and solo for display only. Files are saved from the float data.';
  }

  // The config's displays in one picker and the chosen one's views in the other, the
  // defaults first as the panel lists them.
  function setUpViewPickers() {
    const displays = panel.colour?.displays;
    if (!displays) return;
    const fill = (select, names, chosen) => {
      select.replaceChildren(...names.map((name) => new Option(name, name)));
      select.value = chosen;
    };
    const viewsOf = (name) => displays.find((each) => each.name === name).views;
    fill($('display-picker'), displays.map((each) => each.name), panel.colour.display);
    fill($('view-picker'), viewsOf(panel.colour.display), panel.colour.view);
    $('display-picker').addEventListener('change', () => {
      const views = viewsOf($('display-picker').value);
      fill($('view-picker'), views, views.includes($('view-picker').value) ? $('view-picker').value : views[0]);
      lookChanged();
    });
    $('view-picker').addEventListener('change', lookChanged);
    $('view-pickers').hidden = false;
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
        settings: varnel.settings(), outputs: varnel.chosenOutputs(), workingSpace: varnel.workingSpace(),
        frame: varnelFrames.shown() });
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

  // A/B: the snapshot, the toggle, the wipe's sides and Restore.
  function labelOf(source) {
    const label = (layers.find((each) => each.id === source.layer) || { label: source.layer }).label;
    return (source.from === 'snapshot' ? 'Snapshot ' : '') + label;
  }

  function showCompare() {
    const wiping = layer && layer.id === wipeLayer;
    $('layer-' + wipeLayer).textContent = 'Wipe ' + labelOf(pickA) + ' | ' + labelOf(pickB);
    $('toggle-button').disabled = !snapshot || wiping;
    $('toggle-button').setAttribute('aria-pressed', String(showingSnapshot && Boolean(snapshot)));
    $('toggle-button').textContent = showingSnapshot && snapshot ? 'Showing snapshot' : 'Showing live';
    $('wipe-snapshot-button').disabled = !snapshot;
    $('restore-button').disabled = !snapshot;
    const held = snapshot && snapshot.frame !== null && snapshot.frame !== undefined;
    $('snapshot-line').textContent = !snapshot ? 'No snapshot: s keeps the render shown'
      : (held ? 'frame ' + snapshot.frame + ', held while the frames change: ' : '') + snapshot.commandLine;
    for (const [select, pick] of [[$('wipe-a'), pickA], [$('wipe-b'), pickB]]) {
      select.replaceChildren();
      for (const from of snapshot ? ['live', 'snapshot'] : ['live'])
        for (const each of layers.filter((one) => one.id !== wipeLayer)) {
          const source = { from, layer: each.id };
          select.append(Object.assign(document.createElement('option'),
            { value: from + ':' + each.id, textContent: labelOf(source) }));
        }
      select.value = pick.from + ':' + pick.layer;
    }
    document.body.dataset.snapshotId = snapshot ? String(snapshot.id) : '';
  }

  function redraw() {
    showCompare();
    if (shownReply) showPictures(shownReply).catch((error) => message(error.message));
  }

  async function takeSnapshot() {
    if (!shownReply) return;
    try {
      snapshot = await varnel.api('/api/snapshot', { id: shownReply.id, settings: shownReply.settings,
        workingSpace: shownReply.workingSpace, outputs: varnel.chosenOutputs() });
      status('snapshot of render ' + snapshot.id + ' kept');
      message('');
      redraw();
    } catch (error) {
      message(error.message);
    }
  }

  function toggleSnapshot() {
    if (!snapshot || layer.id === wipeLayer) return;
    showingSnapshot = !showingSnapshot;
    redraw();
  }

  // The wipe of the shown layer: the snapshot left of the line, the live render right.
  function wipeWithSnapshot() {
    if (!snapshot) return;
    const shownLayer = layer.id === wipeLayer ? pickB.layer : layer.id;
    pickA = { from: 'snapshot', layer: shownLayer };
    pickB = { from: 'live', layer: shownLayer };
    selectLayer(layers.find((each) => each.id === wipeLayer));
  }

  function pick(select) {
    const [from, ...rest] = select.value.split(':');
    return { from, layer: rest.join(':') };
  }

  function restoreSnapshot() {
    if (!snapshot) return;
    showingSnapshot = false;
    varnel.restore(snapshot.settings, snapshot.workingSpace);
    redraw();
  }

  function selectLayer(chosen) {
    layer = chosen;
    document.querySelectorAll('#layers button').forEach((button) =>
      button.setAttribute('aria-checked', String(button.dataset.layer === chosen.id)));
    $('gain-label').hidden = !chosen.data;
    $('wipe-label').hidden = chosen.id !== wipeLayer;
    $('wipe-pickers').hidden = chosen.id !== wipeLayer;
    showCompare();
    showLook();
    probeAgain();
    if (shownReply) showPictures(shownReply).catch((error) => message(error.message));
  }

  function setUpViewer() {
    const outputs = panel.outputs.map((output) => ({ id: output.id, label: output.label, data: output.data }));
    const main = outputs.find((output) => output.id === mainOutput());
    layers = [...outputs, { id: inputLayer, label: inputLayer, data: false },
      { id: wipeLayer, label: 'Wipe ' + inputLayer + ' | ' + main.label, data: false }];
    pickA = { from: 'live', layer: inputLayer };
    pickB = { from: 'live', layer: main.id };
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
      const actions = { s: takeSnapshot, t: toggleSnapshot, w: wipeWithSnapshot };
      const action = actions[event.key.toLowerCase()];
      if (action) {
        event.preventDefault();
        action();
        return;
      }
      const keys = { r: 'r', g: 'g', b: 'b', a: 'a', l: 'l', y: 'l', c: 'colour', escape: 'colour' };
      const chosen = keys[event.key.toLowerCase()];
      if (!chosen) return;
      event.preventDefault();
      chooseSolo(chosen);
    });
    $('snapshot-button').addEventListener('click', takeSnapshot);
    $('toggle-button').addEventListener('click', toggleSnapshot);
    $('wipe-snapshot-button').addEventListener('click', wipeWithSnapshot);
    $('restore-button').addEventListener('click', restoreSnapshot);
    $('wipe-a').addEventListener('change', () => { pickA = pick($('wipe-a')); redraw(); });
    $('wipe-b').addEventListener('change', () => { pickB = pick($('wipe-b')); redraw(); });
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
    setUpViewPickers();
    showDisplayNote();
    selectLayer(main);
    fit();
  }

  varnel.start().then((loaded) => {
    panel = loaded;
    setUpViewer();
    varnelFrames.attach(panel, { render, message });
    varnel.onChange(changed);
    // A snapshot taken before this page was opened is still the server's.
    varnel.api('/api/snapshot').then((kept) => { snapshot = kept; redraw(); }).catch(() => {});
    render(true);
    updateCommandLine();
  }).catch((error) => message(error.message));
})();
