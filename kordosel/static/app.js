// The operator page of dosel: shows which material lies in which silo and
// lets the operator change one silo at a time. Everything it shows comes from
// /captions and /get_fill_data; a change goes to /save_new_placement/<k> and
// the page redraws from the fill data that the save answers. While no edit is
// open the page re-reads the fill data every few seconds, so a change made by
// another operator or another program shows without a reload.
'use strict';

(function () {
  const REFRESH_MS = 3000;

  // Names of the material types when the installation has no captions.
  const TYPE_NAMES = {
    Aggregate: 'Kamenivo',
    Cement: 'Cement',
    Water: 'Voda',
    Admixture: 'Přísada',
  };

  let captions = null;
  let fillData = [];
  let shownText = '';
  let editing = null;  // the fill record being edited
  let busy = false;    // a request that changes or re-reads the data is under way

  const el = (id) => document.getElementById(id);
  const groupsEl = el('groups');
  const statusEl = el('status');
  const loadErrorEl = el('load-error');
  const editor = el('editor');
  const materialSel = el('material');
  const minorSel = el('silo-minor');
  const substitutionBox = el('substitution');
  const saveErrorEl = el('save-error');
  const saveButton = el('save');

  function caption(type) {
    if (captions && typeof captions[type] === 'string') return captions[type];
    return TYPE_NAMES[type] || type;
  }

  // "{Aggregate} 3" with the braced type replaced by its caption.
  function title(rec) {
    return String(rec.title).replace(/\{([^}]*)\}/g, (m, type) => caption(type));
  }

  function node(tag, className, text) {
    const n = document.createElement(tag);
    if (className) n.className = className;
    if (text !== undefined && text !== null) n.textContent = text;
    return n;
  }

  function minorText(rec) {
    return rec.silo_minor === null || rec.silo_minor === undefined
      ? 'žádný'
      : caption(rec.material_type) + ' ' + rec.silo_minor;
  }

  function substitutionText(value) {
    if (value === null || value === undefined) return '—';
    return value ? 'ano' : 'ne';
  }

  function siloCard(rec) {
    const b = node('button', 'silo');
    b.type = 'button';
    b.dataset.k = rec.k;
    b.appendChild(node('span', 'title', title(rec)));
    const hasMaterial = rec._mat_name !== null && rec._mat_name !== undefined &&
                        rec._mat_name !== '';
    b.appendChild(node('span', hasMaterial ? 'material' : 'material empty',
                       hasMaterial ? rec._mat_name : 'prázdný'));
    b.appendChild(node('span', 'long', hasMaterial ? rec._mat_name_long : ''));
    const dl = node('dl');
    dl.appendChild(node('dt', null, 'Pomocný zásobník'));
    dl.appendChild(node('dd', 'minor', minorText(rec)));
    dl.appendChild(node('dt', null, 'Možnost náhrady'));
    dl.appendChild(node('dd', 'substitution', substitutionText(rec.substitution)));
    b.appendChild(dl);
    if (rec._is_minor_silo) {
      b.appendChild(node('span', 'minor-badge', 'Slouží jako pomocný zásobník'));
    }
    b.setAttribute('aria-label', 'Změnit ' + title(rec));
    b.addEventListener('click', () => openEditor(rec.k));
    return b;
  }

  function render() {
    const text = JSON.stringify([captions, fillData]);
    if (text === shownText) return;
    shownText = text;
    const focusedK = document.activeElement && document.activeElement.dataset
      ? document.activeElement.dataset.k : undefined;

    const groups = new Map();  // material type -> fill records, in the mapping's order
    for (const rec of fillData) {
      if (!groups.has(rec.material_type)) groups.set(rec.material_type, []);
      groups.get(rec.material_type).push(rec);
    }
    groupsEl.replaceChildren();
    if (fillData.length === 0) {
      groupsEl.appendChild(node('p', null, 'Zařízení nemá žádné zásobníky.'));
    }
    for (const [type, recs] of groups) {
      const section = node('section', 'group');
      section.dataset.type = type;
      section.appendChild(node('h2', null, caption(type)));
      const list = node('div', 'silos');
      for (const rec of recs) list.appendChild(siloCard(rec));
      section.appendChild(list);
      groupsEl.appendChild(section);
    }
    groupsEl.setAttribute('aria-busy', 'false');
    if (focusedK) {
      const again = groupsEl.querySelector('button.silo[data-k="' + CSS.escape(focusedK) + '"]');
      if (again) again.focus();
    }
  }

  async function getJson(path) {
    const resp = await fetch(path, { cache: 'no-store' });
    if (!resp.ok) throw new Error('server odpověděl chybou ' + resp.status);
    return resp.json();
  }

  async function refresh() {
    if (busy || editor.open) return;
    busy = true;
    try {
      if (captions === null) captions = await getJson('/captions');
      const data = await getJson('/get_fill_data');
      if (!editor.open) {
        fillData = data;
        render();
      }
      loadErrorEl.hidden = true;
    } catch (e) {
      loadErrorEl.textContent = 'Nelze načíst data ze serveru (' + e.message +
        '). Zobrazené hodnoty nemusí být aktuální; zkouším to znovu.';
      loadErrorEl.hidden = false;
    } finally {
      busy = false;
    }
  }

  function option(value, text) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = text;
    return o;
  }

  function sameMaterial(m, rec) {
    return m.name === rec._mat_name && m.name_long === rec._mat_name_long &&
           m.subtype === rec._mat_subtype;
  }

  // The material the select names: null for an empty silo.
  function chosenMaterial(rec) {
    const v = materialSel.value;
    if (v === '') return null;
    if (v === 'current') {
      return { name: rec._mat_name, name_long: rec._mat_name_long, subtype: rec._mat_subtype };
    }
    return rec._possible_materials[Number(v)];
  }

  function fillMinorSelect(rec) {
    minorSel.replaceChildren(option('', 'žádný'));
    const silos = rec._possible_minor_silos.slice();
    if (rec.silo_minor !== null && rec.silo_minor !== undefined &&
        !silos.includes(rec.silo_minor)) {
      silos.push(rec.silo_minor);
    }
    for (const n of silos) {
      minorSel.appendChild(option(String(n), caption(rec.material_type) + ' ' + n));
    }
    minorSel.value = rec.silo_minor === null || rec.silo_minor === undefined
      ? '' : String(rec.silo_minor);
  }

  function openEditor(k) {
    const rec = fillData.find((r) => r.k === k);
    if (!rec) return;
    editing = rec;
    el('editor-title').textContent = 'Změna: ' + title(rec);

    materialSel.replaceChildren(option('', 'prázdný (bez materiálu)'));
    let selected = '';
    rec._possible_materials.forEach((m, i) => {
      materialSel.appendChild(option(String(i), m.name + ' – ' + m.name_long));
      if (selected === '' && sameMaterial(m, rec)) selected = String(i);
    });
    if (selected === '' && rec._mat_name) {
      // The silo holds a material the catalogue no longer lists: keep it
      // choosable so that saving the other values does not drop it.
      materialSel.appendChild(option('current', rec._mat_name + ' – ' +
        (rec._mat_name_long || '') + ' (není v katalogu)'));
      selected = 'current';
    }
    materialSel.value = selected;
    materialSel.disabled = Boolean(rec._is_minor_silo);
    el('material-locked').hidden = !rec._is_minor_silo;

    fillMinorSelect(rec);
    substitutionBox.checked = Boolean(rec.substitution);
    saveErrorEl.hidden = true;
    saveButton.disabled = false;
    editor.showModal();
    (materialSel.disabled ? minorSel : materialSel).focus();
  }

  function closeEditor() {
    const k = editing && editing.k;
    editing = null;
    if (editor.open) editor.close();
    const card = k && groupsEl.querySelector('button.silo[data-k="' + CSS.escape(k) + '"]');
    if (card) card.focus();
  }

  async function save(ev) {
    ev.preventDefault();
    if (!editing || saveButton.disabled) return;
    const rec = editing;
    const m = chosenMaterial(rec);
    const body = {
      type: rec.material_type,
      silo_minor: minorSel.value === '' ? null : Number(minorSel.value),
      substitution: substitutionBox.checked ? 1 : 0,
      name: m ? m.name : null,
      name_long: m ? m.name_long : null,
      subtype: m ? m.subtype : null,
    };
    saveButton.disabled = true;
    saveErrorEl.hidden = true;
    busy = true;
    try {
      const resp = await fetch('/save_new_placement/' + encodeURIComponent(rec.k), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (!resp.ok) throw new Error('server odpověděl chybou ' + resp.status);
      const data = await resp.json();
      fillData = data;
      closeEditor();
      render();
      statusEl.textContent = 'Uloženo: ' + title(rec);
    } catch (e) {
      saveErrorEl.textContent = 'Uložení se nezdařilo (' + e.message + '). ' +
        'Zásobník ' + title(rec) + ' zůstává beze změny.';
      saveErrorEl.hidden = false;
      statusEl.textContent = 'Uložení se nezdařilo';
    } finally {
      saveButton.disabled = false;
      busy = false;
    }
  }

  materialSel.addEventListener('change', () => { minorSel.value = ''; });
  el('editor-form').addEventListener('submit', save);
  el('cancel').addEventListener('click', () => { closeEditor(); refresh(); });
  editor.addEventListener('cancel', (ev) => { ev.preventDefault(); closeEditor(); refresh(); });

  refresh().then(() => {
    if (loadErrorEl.hidden) statusEl.textContent = 'Vyberte zásobník, který chcete změnit.';
  });
  setInterval(refresh, REFRESH_MS);
})();
