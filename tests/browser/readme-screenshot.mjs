// Makes the README's screenshot of varnel serve (docs/serve.png) from the sample
// portrait: node readme-screenshot.mjs
import path from 'node:path';
import { launchBrowser, root, serve } from './harness.mjs';

// The outputs are named for the panel only: nothing is saved.
const server = await serve(['samples/astronaut.png', '--high', '3px', '--low', '3px', '--blend', '0.3',
  '-o', 'out/portrait_retouched.png', '--highfreq', 'out/portrait_detail.exr'], root);
const browser = await launchBrowser();
const page = await browser.newPage({ viewport: { width: 1180, height: 620 } });
await page.goto(server.url);
await page.waitForFunction(() => document.body.dataset.shownKind === 'full');
await page.click('#layer-Wipe');
await page.locator('#wipe').fill('50');
await page.waitForFunction(() => !document.querySelector('#top').hidden);
await page.waitForTimeout(300);
await page.screenshot({ path: path.join(root, 'docs/serve.png') });
await browser.close();
await server.stop();
