// The full-window screens at the smallest window the agent allows and at its usual size: the
// wizard's footer keeps its three buttons on one line, and nothing in it, nor the language
// switch, runs into anything else. Screenshots of each view for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, ok, config } from './harness.mjs';

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const SIZES = [[720, 560], [1040, 760]];
const LANGS = ['mn', 'en'];

// What is wrong with the layout, as readable lines: within each group of `apart` a pair that
// overlaps; an element of `inside` outside its box; a text cut off; a language button under
// something else; buttons of `line` whose middles are not on one line.
function faults(page, spec) {
  return page.evaluate(({ apart = [], inside = {}, line = [] }) => {
    const out = [];
    const rect = (s) => {
      const el = document.querySelector(s);
      if (!el) out.push(`${s} is missing`);
      else if (el.scrollWidth > el.clientWidth + 1) out.push(`${s} cuts its text off`);
      return el?.getBoundingClientRect();
    };
    for (const group of apart) {
      const rects = group.map((s) => [s, rect(s)]).filter(([, r]) => r);
      rects.forEach(([a, ra], i) => rects.slice(i + 1).forEach(([b, rb]) => {
        const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
        const ht = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
        if (w > 0.5 && ht > 0.5) out.push(`${a} overlaps ${b}`);
      }));
    }
    for (const [box, parts] of Object.entries(inside)) {
      const rb = rect(box);
      for (const s of parts) {
        const r = rect(s);
        if (rb && r && (r.left < rb.left || r.right > rb.right || r.top < rb.top || r.bottom > rb.bottom)) out.push(`${s} leaves ${box}`);
      }
    }
    for (const id of ['lang-mn', 'lang-en']) {
      const r = document.getElementById(id).getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (hit?.id !== id) out.push(`#${id} is under ${hit ? hit.id || hit.className || hit.tagName : 'nothing'}`);
    }
    const mids = line.map((s) => { const r = rect(s); return r ? (r.top + r.bottom) / 2 : NaN; });
    if (mids.length && Math.max(...mids) - Math.min(...mids) > 1) {
      out.push(`${line.join(', ')} are not on one line: middles ${mids.map((m) => m.toFixed(1)).join(', ')}`);
    }
    return out;
  }, spec);
}

const FOOTER = ['#setup-back', '#setup-skip', '#setup-next', '#setup-skip-hint'];

test('the wizard footer: one line of buttons and the hint under them, nothing overlapping, at both sizes', async () => {
  for (const lang of LANGS) {
    for (const [width, height] of SIZES) {
      const p = await h.open({ open_pos: ok('https://pos.zarvo.invalid') }, { lang });
      await p.page.setViewportSize({ width, height });
      await p.click('#tab-settings');
      await p.click('#rerun-setup');
      // The first step ("Finish now" highlighted) and the last ("Finish" in place of "Next").
      for (const step of [0, 3]) {
        while (await p.page.locator(`#setup-pane-${step}`).isHidden()) await p.click('#setup-next');
        const pane = `#setup-pane-${step}`;
        const box = '#setup .overlay-box';
        assert.deepEqual(await faults(p.page, {
          apart: [[...FOOTER, pane, '.lang'], ['.lang', box]],
          inside: { [box]: [...FOOTER, pane] },
          line: ['#setup-back', '#setup-skip', '#setup-next'],
        }), [], `${lang} ${width}x${height}, step ${step + 1}`);
        await p.screenshot(`wizard-${lang}-step${step + 1}-${width}x${height}`, { fullPage: false });
      }
      assert.deepEqual(await p.close(), []);
    }
  }
});

test('the activation screen leaves the language switch clear at both sizes', async () => {
  for (const lang of LANGS) {
    for (const [width, height] of SIZES) {
      const p = await h.open({ load_config: ok(config({ apiKey: '', printers: [], onboarded: false })) }, { lang });
      await p.page.setViewportSize({ width, height });
      const box = '#activate .overlay-box';
      assert.deepEqual(await faults(p.page, {
        apart: [['.lang', box]],
        inside: { [box]: ['#activate-browser', '#activate-key', '#activate-go', '#activate-advanced'] },
      }), [], `${lang} ${width}x${height}`);
      await p.screenshot(`activation-${lang}-${width}x${height}`, { fullPage: false });
      assert.deepEqual(await p.close(), []);
    }
  }
});
