// The page's form fields are written in index.html as their control alone, inside a label that
// names its texts; this fills in the rest, the same for every field, before anything reads the page:
//   <label class="field" data-i18n-label="K" data-i18n-hint="H">…</label>
//     a caption <span data-i18n="K"> before the control, a hint <small class="hint" data-i18n="H"> after it;
//   <label class="toggle" data-i18n-label="K" data-i18n-hint="H"><input type="checkbox" …></label>
//     after the box <span><span data-i18n="K"></span><small class="hint" data-i18n="H"></small></span>,
//     or without a hint <span data-i18n="K"></span>;
//   <select data-i18n-options="group.a group.b">
//     one <option value="a" data-i18n="group.a"> for each key, its value the key's last part.
// The texts themselves are filled in by the language switch like every other.
import { make } from './dom.js';

const text = (tag, key, cls) => make(tag, { class: cls, 'data-i18n': key });

function expandLabel(label) {
  const { i18nLabel: key, i18nHint: hint } = label.dataset;
  delete label.dataset.i18nLabel;
  delete label.dataset.i18nHint;
  if (label.classList.contains('toggle')) {
    label.append(hint ? make('span', {}, text('span', key), text('small', hint, 'hint')) : text('span', key));
    return;
  }
  label.prepend(text('span', key));
  if (hint) label.append(text('small', hint, 'hint'));
}

function expandOptions(select) {
  const keys = select.dataset.i18nOptions.split(/\s+/).filter(Boolean);
  delete select.dataset.i18nOptions;
  select.append(...keys.map((key) => make('option', { value: key.slice(key.lastIndexOf('.') + 1), 'data-i18n': key })));
}

export function expandFields(root = document) {
  for (const label of root.querySelectorAll('label[data-i18n-label]')) expandLabel(label);
  for (const select of root.querySelectorAll('select[data-i18n-options]')) expandOptions(select);
}
