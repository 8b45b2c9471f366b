// The tool's panel, built from the declarations the server sends (/api/panel): pages as
// tabs in their order, each control as its kind says. Every value is kept as the text
// the command line would take ("12px", "hsv", "on", a number beyond the slider's range).
'use strict';

const varnel = (() => {
  const token = new URLSearchParams(location.search).get('token') || '';
  const listeners = [];
  const values = {};  // control ID -> text
  const sliders = {};  // control ID -> { show(text) }: shows a value set from elsewhere
  const shows = {};  // control ID -> show(text), for every kind: a value restored
  let unlink = () => {};  // turns the High and Low link off, as its box does
  let linked = false;  // High and Low move together (panel.radius)
  let panel = null;

  async function api(path, body) {
    const options = { headers: { 'X-Varnel-Token': token } };
    if (body !== undefined) {
      options.method = 'POST';
      options.headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(body);
    }
    const response = await fetch(path, options);
    const reply = await response.json().catch(() => ({ error: response.statusText }));
    if (!response.ok) throw new Error(reply.error || response.statusText);
    return reply;
  }

  function pictureURL(layer, id, gain, shrink = 1) {
    const query = new URLSearchParams({ layer, id, gain, shrink, token });
    return '/api/picture?' + query.toString();
  }

  function element(tag, attributes = {}, children = []) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
      if (name === 'text') node.textContent = value;
      else node.setAttribute(name, value);
    }
    for (const child of children) node.append(child);
    return node;
  }

  // A number as the page shows it: up to six significant digits.
  function shortNumber(value) {
    return String(Number(value.toPrecision(6)));
  }

  // The value of a number control's text as a fraction, or null: "12px" is 12 pixels of
  // the input's width.
  function fractionOf(text) {
    const match = /^\s*([-+]?[0-9]*\.?[0-9]+(?:e[-+]?[0-9]+)?)\s*(px)?\s*$/i.exec(text);
    if (!match) return null;
    const number = Number(match[1]);
    return match[2] ? number / panel.input.width : number;
  }

  function changed(final) {
    for (const listener of listeners) listener(final);
  }

  // The other size of a linked pair, or null.
  function partnerOf(id) {
    if (!linked || !panel.radius) return null;
    if (id === panel.radius.high) return panel.radius.low;
    if (id === panel.radius.low) return panel.radius.high;
    return null;
  }

  function set(id, text, final) {
    values[id] = text;
    const partner = partnerOf(id);
    if (partner && sliders[partner]) {
      values[partner] = text;
      sliders[partner].show(text);
    }
    changed(final);
  }

  function comboControl(control) {
    const select = element('select', { id: 'control-' + control.id, name: control.id });
    control.entries.forEach((entry) => select.append(element('option', { value: entry, text: entry })));
    const start = Math.floor(control.start + 0.5);
    select.value = control.entries[start] !== undefined ? control.entries[start] : control.entries[0];
    values[control.id] = control.startText || select.value;
    select.addEventListener('change', () => set(control.id, select.value, true));
    // The text as the command line takes it: an entry in any case, or its index.
    shows[control.id] = (text) => {
      const wanted = text.trim().toLowerCase();
      const index = control.entries.findIndex((entry) => entry.toLowerCase() === wanted);
      const entry = index >= 0 ? control.entries[index] : control.entries[Math.floor(Number(wanted) + 0.5)];
      if (entry !== undefined) select.value = entry;
    };
    return element('div', { class: 'control combo' }, [
      element('label', { for: select.id, text: control.label }), select]);
  }

  function checkboxControl(control) {
    const box = element('input', { type: 'checkbox', id: 'control-' + control.id, name: control.id });
    box.checked = control.start >= 0.5;
    values[control.id] = control.startText || (box.checked ? 'on' : 'off');
    box.addEventListener('change', () => set(control.id, box.checked ? 'on' : 'off', true));
    shows[control.id] = (text) => { box.checked = /^(on|true|yes|1)$/i.test(text.trim()); };
    return element('div', { class: 'control checkbox' }, [
      element('label', {}, [box, control.label])]);
  }

  function sliderControl(control) {
    const min = control.min ?? 0, max = control.max ?? 1;
    const slider = element('input', {
      type: 'range', id: 'control-' + control.id, name: control.id,
      min, max, step: (max - min) / 1000, 'aria-label': control.label,
    });
    const box = element('input', {
      type: 'text', id: 'text-' + control.id, 'aria-label': control.label + ' value',
      spellcheck: 'false', autocomplete: 'off',
    });
    const pixels = element('div', { class: 'pixels', id: 'pixels-' + control.id });
    const wrapper = element('div', { class: 'control slider' }, [
      element('label', { for: slider.id, text: control.label }),
      element('div', { class: 'row' }, [slider, box]), pixels]);

    // A size typed in pixels stays in pixels while the slider is dragged, in the box and
    // in the value sent (so the command line keeps --high 3px rather than a fraction).
    let inPixels = false;
    function dragged() {
      const fraction = Number(slider.value);
      return inPixels ? shortNumber(fraction * panel.input.width) + 'px' : shortNumber(fraction);
    }
    function show(text) {
      inPixels = Boolean(control.size) && /px\s*$/i.test(text);
      const fraction = fractionOf(text);
      wrapper.classList.toggle('out-of-range', fraction !== null && (fraction < min || fraction > max));
      if (control.size && fraction !== null)
        pixels.textContent = '= ' + shortNumber(fraction * panel.input.width) + ' px of ' + panel.input.width;
      else pixels.textContent = '';
      if (fraction !== null) slider.value = String(Math.min(max, Math.max(min, fraction)));
    }
    const startText = control.startText || shortNumber(control.start);
    box.value = startText;
    values[control.id] = startText;
    show(startText);
    sliders[control.id] = {
      wrapper,
      show(text) {
        const plain = !/px\s*$/i.test(text) && fractionOf(text) !== null;
        box.value = plain ? shortNumber(Number(text)) : text;
        show(text);
      },
    };
    shows[control.id] = sliders[control.id].show;
    slider.addEventListener('input', () => {
      const pixels = inPixels;
      box.value = dragged();
      show(box.value);
      set(control.id, pixels ? box.value : slider.value, false);
    });
    slider.addEventListener('change', () => set(control.id, inPixels ? dragged() : slider.value, true));
    box.addEventListener('change', () => {
      show(box.value);
      set(control.id, box.value.trim(), true);
    });
    box.addEventListener('keydown', (event) => { if (event.key === 'Enter') box.dispatchEvent(new Event('change')); });
    return wrapper;
  }

  // High and Low as one size, the classic separation: turned on, Low takes High's value
  // and Blend 0.5 (what varnel --radius sets); then moving either moves both.
  function linkControl(radius) {
    const box = element('input', { type: 'checkbox', id: 'link-sizes', name: 'link-sizes' });
    function mark() {
      for (const id of [radius.high, radius.low]) sliders[id]?.wrapper.classList.toggle('linked', linked);
    }
    linked = Boolean(radius.linked);
    box.checked = linked;
    box.addEventListener('change', () => {
      linked = box.checked;
      mark();
      if (!linked) return;
      const size = values[radius.high];
      values[radius.low] = size;
      values[radius.blend] = '0.5';
      sliders[radius.low].show(size);
      sliders[radius.blend].show('0.5');
      changed(true);
    });
    unlink = () => {
      linked = false;
      box.checked = false;
      mark();
    };
    // The sizes are made after the link: marked once they are there.
    queueMicrotask(mark);
    return element('div', { class: 'control checkbox link' }, [
      element('label', { title: 'as varnel --radius: High = Low, Blend 0.5' }, [box, 'Link High and Low (Blend 0.5)'])]);
  }

  function labelControl(control) {
    return element('p', { class: 'credit', text: control.label });
  }

  // Not one of the tool's controls but the host's: the colour space the tool runs in.
  let workingSpace = '';
  let showWorkingSpace = () => {};
  function workingSpaceControl(colour) {
    const select = element('select', { id: 'working-space', name: 'working-space' });
    select.append(element('option', { value: '', text: 'as stored (' + colour.input + ')' }));
    colour.spaces.forEach((space) => select.append(element('option', { value: space, text: space })));
    select.value = colour.working || '';
    workingSpace = select.value;
    select.addEventListener('change', () => { workingSpace = select.value; changed(true); });
    showWorkingSpace = (space) => { select.value = space; workingSpace = select.value; };
    return element('div', { class: 'control combo working-space' }, [
      element('label', { for: select.id, text: 'Working space' }), select]);
  }

  const makers = { combo: comboControl, checkbox: checkboxControl, slider: sliderControl, number: sliderControl, label: labelControl };

  function selectTab(index) {
    document.querySelectorAll('#tabs button').forEach((tab, i) => {
      tab.setAttribute('aria-selected', String(i === index));
      tab.tabIndex = i === index ? 0 : -1;
    });
    document.querySelectorAll('.page').forEach((page, i) => { page.hidden = i !== index; });
  }

  function build() {
    document.getElementById('tool-name').textContent = panel.tool.name || panel.tool.classID;
    document.getElementById('tool-description').textContent = panel.tool.description;
    document.getElementById('input-file').textContent =
      panel.input.file + ', ' + panel.input.width + ' × ' + panel.input.height;
    document.title = (panel.tool.name || 'varnel') + ': ' + panel.input.file;
    if (panel.mask) {
      // The effect shows only where the mask lets it, in the picture as in the files saved.
      const mask = document.getElementById('mask-file');
      mask.textContent = 'masked by ' + panel.mask.file + ' (' + panel.mask.channel + (panel.mask.invert ? ', inverted' : '') +
        '): ' + panel.mask.outputs.join(', ');
      mask.hidden = false;
    }
    const tabs = document.getElementById('tabs');
    const pages = document.getElementById('pages');
    panel.pages.forEach((name, index) => {
      const tab = element('button', {
        type: 'button', role: 'tab', id: 'tab-' + index, 'aria-controls': 'page-' + index, text: name,
      });
      tab.addEventListener('click', () => selectTab(index));
      tab.addEventListener('keydown', (event) => {
        const step = event.key === 'ArrowRight' ? 1 : event.key === 'ArrowLeft' ? -1 : 0;
        if (!step) return;
        const next = (index + step + panel.pages.length) % panel.pages.length;
        selectTab(next);
        document.getElementById('tab-' + next).focus();
      });
      tabs.append(tab);
      pages.append(element('div', { class: 'page', id: 'page-' + index, role: 'tabpanel', 'aria-labelledby': tab.id }));
    });
    for (const control of panel.controls) {
      const make = makers[control.kind];
      if (!make) continue;
      const node = make(control);
      node.style.width = Math.round(100 * Math.min(1, control.width || 1)) + '%';
      const page = document.getElementById('page-' + Math.max(0, control.page)) || pages;
      const radius = panel.radius;
      if (radius && control.id === radius.high && [radius.low, radius.blend].every((id) => panel.controls.some((c) => c.id === id)))
        page.append(linkControl(radius));
      page.append(node);
    }
    if (panel.colour) document.getElementById('page-0').append(workingSpaceControl(panel.colour));
    selectTab(0);

    const outputs = document.getElementById('save-outputs');
    for (const output of panel.outputs) {
      const box = element('input', { type: 'checkbox', id: 'save-' + output.id, value: output.id });
      box.checked = output.file !== null;
      box.disabled = output.file === null;
      const file = output.file !== null ? output.file : 'not named: add ' + output.option + ' FILE to varnel serve';
      outputs.append(element('label', {}, [box, ' ' + output.label + ' ', element('span', { class: 'file', text: file })]));
    }
    // The layered file and the document hold every output: each Save writes them.
    for (const layered of panel.layered || []) {
      outputs.append(element('p', { class: 'layered' }, [layered.option + ' ', element('span', { class: 'file', text: layered.file }),
        ' (every output, written by each Save)']));
    }
  }

  // Every control takes the values given (a snapshot's), the link goes off when High and
  // Low differ in them, and one render follows.
  function restore(given, space) {
    for (const [id, text] of Object.entries(given)) {
      if (!(id in values)) continue;
      values[id] = text;
      shows[id]?.(text);
    }
    if (linked && panel.radius && values[panel.radius.high] !== values[panel.radius.low]) unlink();
    showWorkingSpace(space || '');
    changed(true);
  }

  async function start() {
    panel = await api('/api/panel');
    build();
    return panel;
  }

  return {
    api, pictureURL, start, restore,
    panel: () => panel,
    settings: () => ({ ...values }),
    workingSpace: () => workingSpace,
    chosenOutputs: () => [...document.querySelectorAll('#save-outputs input:checked')].map((box) => box.value),
    onChange: (listener) => listeners.push(listener),
  };
})();
