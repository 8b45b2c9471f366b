// The viewer: renders each change (a proxy while a slider moves, the full image on
// release), shows each of the tool's outputs (those holding data with a gain) or the
// input, or a wipe between the input and the main output, fit to the window or 1:1,
// with pan and zoom. The outputs are the panel's (/api/panel). A reply older than the
// newest picture shown is never shown.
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

  function status(text) { $('status').textContent = text; }
  function message(text) { $('message').textContent = text || ''; }

  // Fetches a picture once and shows it in `img` when decoded.
  async function loadImage(img, url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error('cannot load a picture: ' + response.status);
    const address = URL.createObjectURL(await response.blob());
    const next = new Image();
    next.src = address;
    await next.decode();
    const old = img.dataset.address;
    img.src = address;
    img.dataset.address = address;
    img.dataset.source = url;
    if (old) URL.revokeObjectURL(old);
  }

  function gain() { return Number($('gain').value); }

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
    const loads = [loadImage(base, varnel.pictureURL(wiping ? inputLayer : layer.id, id, gain(), shrink))];
    if (wiping) loads.push(loadImage(top, varnel.pictureURL(mainOutput(), id, gain(), shrink)));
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
      const total = performance.now() - started;
      const kind = proxy ? 'proxy ' + reply.width + '×' + reply.height : 'full ' + reply.width + '×' + reply.height;
      status(kind + ': render ' + (reply.seconds * 1000).toFixed(0) + ' ms, on screen ' + total.toFixed(0) + ' ms');
      document.body.dataset.shown = String(shown);
      document.body.dataset.shownKind = proxy ? 'proxy' : 'full';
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

  async function save() {
    $('save-result').textContent = 'saving…';
    try {
      const reply = await varnel.api('/api/save', {
        settings: varnel.settings(), outputs: varnel.chosenOutputs(), workingSpace: varnel.workingSpace() });
      $('save-result').textContent = 'saved ' + reply.files.join(', ') + ' in ' + reply.seconds.toFixed(2) + ' s';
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
      if (!drag) return;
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
      '. Files are saved from the float data.';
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
