// Measures, in Debian's chromium, the time from a slider change to the new picture on
// screen, for the proxy (while dragging) and the full image (on release):
//   node measure.mjs IMAGE [ROUNDS]
// The change is an input or change event on the Blend slider; the picture is on screen
// once the browser has decoded it (img.decode). Prints the median and the range of each.
//
// With VARNEL_MEASURE_VIEW=DISPLAY/VIEW (e.g. sRGB/Filmic), the picture through that
// display and view of a colour config (VARNEL_MEASURE_CONFIG, by default the browser
// tests' tests/browser/display/config.ocio) against today's sRGB curve without one, side
// by side in one run, at each of the thread counts of VARNEL_MEASURE_THREADS (by default
// 2,8,15; `varnel serve --threads N`), and the ratios of the two. Beside the page's
// times, the full-size picture alone (shrink 1, JPEG) as the server makes it. With
// VARNEL_MEASURE_ACTUAL=1 the page shows the picture at 1:1 rather than fit.
import path from 'node:path';
import { launchBrowser, root, run, scratch, serve } from './harness.mjs';

const input = path.resolve(process.argv[2] || '');
const rounds = Number(process.argv[3] || 15);
if (!process.argv[2]) {
  console.error('usage: node measure.mjs IMAGE [ROUNDS]');
  process.exit(2);
}
const chosenView = process.env.VARNEL_MEASURE_VIEW;
const actualSize = process.env.VARNEL_MEASURE_ACTUAL === '1';

const folder = scratch('measure');
const browser = await launchBrowser();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// One server and page: `extra` are serve's further arguments, `view` the display and
// view to choose in the look bar.
async function measure(extra, view) {
  const server = await serve([input, '--high', '0.004', '--low', '0.02', ...extra], folder);
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  try {
    await page.goto(server.url);
    await page.waitForFunction(() => document.body.dataset.shownKind === 'full', null, { timeout: 120000 });
    if (actualSize) await page.click('#actual');
    if (view) {
      await page.selectOption('#display-picker', view.display);
      await page.selectOption('#view-picker', view.view);
      await page.waitForFunction((wanted) =>
        new URL(document.querySelector('#base').dataset.source, location.href).searchParams.get('view') === wanted,
      view.view, { timeout: 120000 });
    }
    async function change(kind, value) {
      const before = Number(await page.evaluate(() => document.body.dataset.shown));
      const started = await page.evaluate(({ event, to }) => {
        const slider = document.querySelector('#control-Blend');
        slider.value = String(to);
        const at = performance.now();
        slider.dispatchEvent(new Event(event, { bubbles: true }));
        return at;
      }, { event: kind === 'proxy' ? 'input' : 'change', to: value });
      await page.waitForFunction(({ last, wanted }) =>
        Number(document.body.dataset.shown) > last && document.body.dataset.shownKind === wanted,
      { last: before, wanted: kind }, { timeout: 120000 });
      return page.evaluate((at) => ({
        total: Number(document.body.dataset.shownAt) - at, render: Number(document.body.dataset.renderMs),
      }), started);
    }
    const results = { proxy: [], full: [] };
    for (let round = 0; round < rounds; ++round)
      for (const kind of ['proxy', 'full']) results[kind].push(await change(kind, 0.5 + (round % 5) * 0.4 + (kind === 'full' ? 0.2 : 0)));
    // The full render's picture at its own size, as the server makes it, asked from here.
    const id = await page.evaluate(() => document.body.dataset.shownId);
    const query = new URLSearchParams({ layer: 'Output', id, shrink: 1, ...(view || {}) });
    const pictures = [];
    for (let round = 0; round < Math.max(5, Math.min(rounds, 9)); ++round) {
      const started = performance.now();
      const response = await fetch(new URL('/api/picture?' + query.toString(), server.url), { headers: { 'X-Varnel-Token': server.token } });
      if (!response.ok) throw new Error('picture: ' + response.status + ' ' + await response.text());
      await response.arrayBuffer();
      pictures.push(performance.now() - started);
    }
    const panel = await page.evaluate(() => fetch('/api/panel', { headers: { 'X-Varnel-Token': new URLSearchParams(location.search).get('token') } }).then((r) => r.json()));
    return { results, pictures, panel };
  } finally {
    await page.close();
    await server.stop();
  }
}

function describe(kind, results) {
  const totals = results[kind].map((r) => r.total), renders = results[kind].map((r) => r.render);
  return `median ${median(totals).toFixed(0)} ms (${Math.min(...totals).toFixed(0)}-${Math.max(...totals).toFixed(0)}), ` +
    `of which the render ${median(renders).toFixed(0)} ms`;
}

if (!chosenView) {
  const { results, panel } = await measure([]);
  console.log(`input ${input}: ${panel.input.width}x${panel.input.height}, proxy ${panel.input.proxyWidth} wide; ${rounds} changes each`);
  for (const kind of ['proxy', 'full']) console.log(`${kind}: slider change to picture on screen ${describe(kind, results)}`);
  const fullTotal = median(results.full.map((r) => r.total));
  console.log(`full / proxy: ${(fullTotal / median(results.proxy.map((r) => r.total))).toFixed(1)}x`);
  // Beside it, the same frame and settings as a command-line run to a file, start to end.
  const runs = [];
  for (let round = 0; round < 3; ++round) {
    const started = performance.now();
    run([input, '--high', '0.004', '--low', '0.02', '--blend', '1.3', '-o', path.join(folder, 'output.exr')], folder);
    runs.push(performance.now() - started);
  }
  console.log(`a varnel run to a file: median ${median(runs).toFixed(0)} ms, ${(median(runs) / fullTotal).toFixed(1)}x the full picture's time`);
} else {
  const [display, view] = chosenView.split('/');
  if (!display || !view) throw new Error('VARNEL_MEASURE_VIEW takes DISPLAY/VIEW, e.g. sRGB/Filmic');
  const config = path.resolve(process.env.VARNEL_MEASURE_CONFIG || path.join(root, 'tests/browser/display/config.ocio'));
  const threadCounts = (process.env.VARNEL_MEASURE_THREADS || '2,8,15').split(',').map(Number);
  delete process.env.OCIO;  // today's curve is the one without a config
  console.log(`input ${input}; display ${display}, view ${view} of ${config} against the sRGB curve without a config; ` +
    `${rounds} changes each, the page ${actualSize ? 'at 1:1' : 'fit to'} 1600x900`);
  for (const threads of threadCounts) {
    // Alternated, so that the machine's other work falls on both alike.
    const today = await measure(['--threads', String(threads)]);
    const viewed = await measure(['--threads', String(threads), '--colorconfig', config], { display, view });
    if (threads === threadCounts[0])
      console.log(`(${today.panel.input.width}x${today.panel.input.height}, proxy ${today.panel.input.proxyWidth} wide)`);
    for (const kind of ['proxy', 'full']) {
      const ratio = median(viewed.results[kind].map((r) => r.total)) / median(today.results[kind].map((r) => r.total));
      console.log(`${threads} threads, ${kind}: view ${describe(kind, viewed.results)}; curve ${describe(kind, today.results)}; ` +
        `view / curve ${ratio.toFixed(2)}x`);
    }
    const pictureRatio = median(viewed.pictures) / median(today.pictures);
    console.log(`${threads} threads, the full picture alone at its size: view median ${median(viewed.pictures).toFixed(0)} ms, ` +
      `curve ${median(today.pictures).toFixed(0)} ms; view / curve ${pictureRatio.toFixed(2)}x`);
  }
}
await browser.close();
