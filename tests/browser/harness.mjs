// What the browser tests share: the built varnel, a server it runs, Debian's chromium
// started through playwright-core, and the folder the screenshots are kept in.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const varnel = process.env.VARNEL || path.join(root, 'build/varnel');
export const artifacts = process.env.VARNEL_BROWSER_ARTIFACTS || path.join(root, 'build/browser-artifacts');

// A new empty folder under the artefacts folder.
export function scratch(name) {
  const folder = path.join(artifacts, name);
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { recursive: true });
  return folder;
}

export function run(args, cwd) {
  const result = spawnSync(varnel, args, { cwd, encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`varnel ${args.join(' ')} failed (${result.status}): ${result.stderr}`);
  return result;
}

// `varnel serve` with these arguments, once it has printed its address.
export async function serve(args, cwd) {
  const child = spawn(varnel, ['serve', ...args], { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '', err = '';
  child.stderr.on('data', (chunk) => { err += chunk; });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('varnel serve printed no address: ' + err)), 60000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /http:\/\/\S+/.exec(out);
      if (match) { clearTimeout(timer); resolve(match[0]); }
    });
    child.on('exit', (code) => reject(new Error(`varnel serve ended (${code}): ${err}`)));
  });
  const address = new URL(url);
  return {
    child, url, token: address.searchParams.get('token'), host: address.host, port: Number(address.port),
    stderr: () => err,
    async stop(signal = 'SIGTERM') {
      if (child.exitCode !== null) return { code: child.exitCode, signal: child.signalCode };
      const ended = new Promise((resolve) => child.on('exit', (code, sig) => resolve({ code, signal: sig })));
      child.kill(signal);
      return ended;
    },
  };
}

function onPath(name) {
  for (const folder of (process.env.PATH || '').split(':')) {
    const candidate = path.join(folder, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch { /* not here */ }
  }
  return null;
}

// Debian's chromium, headless; playwright-core adds --no-sandbox itself.
export async function launchBrowser() {
  const executablePath = onPath('chromium');
  if (!executablePath) throw new Error('chromium is not on PATH (scripts/packages-browser.txt installs it)');
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

// The RGBA values of a picture (a PNG or JPEG buffer) at `scale` of its size, decoded by
// a browser page of no origin (the server's page allows no data: addresses).
export async function decodePicture(browser, buffer, scale = 0.25) {
  const page = await browser.newPage();
  try {
    return await page.evaluate(async ({ data, factor }) => {
      const blob = await (await fetch(`data:image/png;base64,${data}`)).blob();
      const bitmap = await createImageBitmap(blob);
      const width = Math.max(1, Math.round(bitmap.width * factor)), height = Math.max(1, Math.round(bitmap.height * factor));
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0, width, height);
      return { width, height, pixels: Array.from(context.getImageData(0, 0, width, height).data) };
    }, { data: buffer.toString('base64'), factor: scale });
  } finally {
    await page.close();
  }
}

// The mean absolute difference of two decoded pictures over a column range of each.
export function meanDifference(a, b, fromX = 0, toX = a.width) {
  let sum = 0, count = 0;
  for (let y = 0; y < a.height; ++y)
    for (let x = fromX; x < toX; ++x)
      for (let c = 0; c < 3; ++c) {
        const i = (y * a.width + x) * 4 + c;
        sum += Math.abs(a.pixels[i] - b.pixels[i]);
        ++count;
      }
  return sum / count;
}

// A request to a served page as any client could send it, with headers of its choosing
// (no Host is added): { status, body }.
export function rawRequest(server, method, target, headers = {}, body) {
  return new Promise((resolve, reject) => {
    const sent = http.request({ host: '127.0.0.1', port: server.port, method, path: target, headers, setHost: false }, (reply) => {
      let data = '';
      reply.on('data', (chunk) => { data += chunk; });
      reply.on('end', () => resolve({ status: reply.statusCode, body: data }));
    });
    sent.on('error', reject);
    if (body !== undefined) sent.write(body);
    sent.end();
  });
}
