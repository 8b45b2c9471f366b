// The frame bar of a sequence (panel.sequence): a slider over its frames, the frame
// number, previous and next, first and last, and Play, which shows the proxy renders
// frame after frame as fast as they come, at most at the frames' rate, with the frames
// per second reached; any change of a control, or of the frame, stops it. The panel's
// settings apply to every frame. Save frame writes the frame shown; Save sequence
// writes every frame through varnel's sequence job on the server, whose progress is
// polled here; renders for display wait while it runs. For a single image the bar stays
// hidden and Save is as it was.
'use strict';

const varnelFrames = (() => {
  const $ = (id) => document.getElementById(id);
  const rate = 24;        // frames per second Play does not pass
  let frames = [];        // the sequence's frames, in order; empty for one image
  let index = 0;          // of the frame shown
  let viewer = null;      // { render(final): Promise, message(text) }
  let playing = false;
  let saving = false;
  let scrub = null;       // the animation frame of a proxy render while the slider moves

  function shown() { return frames.length ? frames[index] : undefined; }

  function show() {
    $('frame-slider').value = String(index);
    $('frame-number').textContent = 'frame ' + frames[index] + ' (' + (index + 1) + ' of ' + frames.length + ')';
    document.body.dataset.frame = String(frames[index]);
  }

  // To the frame at `to` (clamped), rendered as a proxy while scrubbing, else in full.
  function go(to, final = true) {
    stop();
    const next = Math.min(frames.length - 1, Math.max(0, to));
    if (next === index && final) return;
    index = next;
    show();
    if (final) {
      if (scrub) cancelAnimationFrame(scrub);
      scrub = null;
      viewer.render(true);
    } else if (!scrub) {
      scrub = requestAnimationFrame(() => { scrub = null; viewer.render(false); });
    }
  }

  function stop() {
    if (!playing) return;
    playing = false;
    $('play-button').textContent = 'Play';
    $('play-button').setAttribute('aria-pressed', 'false');
  }

  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // From the frame shown (the first when at the last) to the last, one proxy render each.
  async function play() {
    if (playing) {
      stop();
      return;
    }
    if (saving) return;
    if (index >= frames.length - 1) {
      index = 0;
      show();
    }
    playing = true;
    $('play-button').textContent = 'Stop';
    $('play-button').setAttribute('aria-pressed', 'true');
    document.body.dataset.playing = 'true';
    let first = 0;  // when the first frame's picture was shown
    let count = 0;
    while (playing) {
      const begun = performance.now();
      await viewer.render(false);
      if (!playing) break;
      // The rate from one picture to the next, from the first shown on.
      if (++count === 1) first = performance.now();
      const fps = count > 1 ? (count - 1) / Math.max(1e-3, (performance.now() - first) / 1000) : 0;
      $('frame-fps').textContent = count > 1 ? fps.toFixed(1) + ' fps (proxy, at most ' + rate + ')' : '';
      document.body.dataset.playFps = fps.toFixed(2);
      document.body.dataset.playFrames = String(count);
      if (index >= frames.length - 1) break;
      const wait = 1000 / rate - (performance.now() - begun);
      if (wait > 0) await pause(wait);
      if (!playing) break;
      ++index;
      show();
    }
    const reachedEnd = playing;
    stop();
    document.body.dataset.playing = 'false';
    // The frame where play stopped, sharp; a control change renders on its own.
    if (reachedEnd) viewer.render(true);
  }

  // What the viewer's render of a frame came to: a frame that cannot be read is said
  // so on the bar, while the other frames keep working.
  function rendered(frame, error) {
    if (frame === undefined) return;
    // The picture left on screen is another frame's: dimmed, as the note says.
    $('frame-note').textContent = error ? 'not shown, ' + error : '';
    $('frame-note').title = error || '';
    $('framebar').classList.toggle('failed', Boolean(error));
    if (error) document.body.dataset.frameFailed = String(frame);
    else delete document.body.dataset.frameFailed;
  }

  function describeProgress(progress) {
    const result = $('sequence-result');
    const failed = progress.failures.length;
    if (progress.running) {
      result.textContent = 'saving the sequence: frame ' + progress.told + ' of ' + progress.total +
        (progress.lastFrame !== null ? ' (frame ' + progress.lastFrame + ')' : '') + ' told; renders wait until it is done';
    } else if (progress.error) {
      result.textContent = 'the sequence was not saved: ' + progress.error;
    } else {
      result.textContent = 'saved the sequence ' + progress.files.join(', ') + ': ' + (progress.total - failed) + ' of ' +
        progress.total + ' frames in ' + progress.seconds.toFixed(2) + ' s' + (failed ? ', ' + failed + ' failed' : '');
    }
    for (const failure of progress.failures) {
      const line = document.createElement('span');
      line.className = 'save-warning';
      line.textContent = 'frame ' + failure.frame + ': ' + failure.message;
      result.append(line);
    }
    for (const text of progress.running ? [] : progress.warnings) {
      const line = document.createElement('span');
      line.className = 'save-warning';
      line.textContent = 'warning: ' + text;
      result.append(line);
    }
    document.body.dataset.sequence = progress.running ? 'running' : progress.error || failed ? 'failed' : 'done';
  }

  async function saveSequence() {
    if (saving) return;
    stop();
    const result = $('sequence-result');
    result.hidden = false;
    result.textContent = 'saving the sequence…';
    try {
      saving = true;
      $('save-sequence-button').disabled = true;
      let progress = await varnel.api('/api/sequence', {
        settings: varnel.settings(), outputs: varnel.chosenOutputs(), workingSpace: varnel.workingSpace() });
      $('command-line').textContent = progress.commandLine;
      describeProgress(progress);
      while (progress.running) {
        await pause(200);
        progress = await varnel.api('/api/sequence');
        describeProgress(progress);
      }
      viewer.message('');
    } catch (error) {
      result.textContent = '';
      viewer.message(error.message);
    } finally {
      saving = false;
      $('save-sequence-button').disabled = false;
      viewer.render(true);
    }
  }

  // Called once the panel is known, with what the viewer does.
  function attach(panel, connected) {
    viewer = connected;
    if (!panel.sequence) return;
    frames = panel.sequence.frames;
    index = Math.max(0, frames.indexOf(panel.sequence.first));
    $('framebar').hidden = false;
    $('frame-slider').max = String(frames.length - 1);
    $('save-button').textContent = 'Save frame';
    $('save-button').title = 'Write the outputs of the frame shown';
    $('save-sequence-button').hidden = false;
    show();
    $('frame-slider').addEventListener('input', () => go(Number($('frame-slider').value), false));
    $('frame-slider').addEventListener('change', () => {
      index = -1;  // the full render of the frame reached, even when the proxy showed it
      go(Number($('frame-slider').value), true);
    });
    $('frame-first').addEventListener('click', () => go(0));
    $('frame-previous').addEventListener('click', () => go(index - 1));
    $('frame-next').addEventListener('click', () => go(index + 1));
    $('frame-last').addEventListener('click', () => go(frames.length - 1));
    $('play-button').addEventListener('click', play);
    $('save-sequence-button').addEventListener('click', saveSequence);
    // The frame keys, anywhere but in a field or a slider, whose own keys they are.
    document.addEventListener('keydown', (event) => {
      if (event.ctrlKey || event.metaKey || event.altKey) return;
      if (event.target.closest && event.target.closest('input, select, textarea, pre')) return;
      const actions = {
        ',': () => go(index - 1), '.': () => go(index + 1), Home: () => go(0), End: () => go(frames.length - 1), p: play, P: play,
      };
      const action = actions[event.key];
      if (!action) return;
      event.preventDefault();
      action();
    });
  }

  return { attach, shown, stop, rendered, saving: () => saving };
})();
