// The operator page of dosel: shows which material lies in which silo and
// lets the operator change one silo at a time. Everything it shows comes from
// /captions, /get_fill_data and /history; a change goes to
// /save_new_placement/<k> with the tag of the silo's record as the page
// showed it (If-Match), so a silo that somebody else changed meanwhile is
// refused (409) instead of overwritten. Where the plant lists its operators,
// only a signed-in operator saves (/session): the page asks for the operator
// and the PIN on a keypad and keeps what the operator chose meanwhile. The page re-reads the fill data every
// few seconds, also while a silo is being edited, and every request has a
// time limit: a server that stops answering shows as a banner at once.
'use strict';

(function () {
  const REFRESH_MS = 3000;
  const REQUEST_TIMEOUT_MS = 4000;
  const SAVE_TIMEOUT_MS = 8000;
  const HIGHLIGHT_MS = 5000;

  // Names of the material types when the installation has no captions.
  const TYPE_NAMES = {
    Aggregate: 'Kamenivo',
    Cement: 'Cement',
    Water: 'Voda',
    Admixture: 'Přísada',
  };

  // The Czech explanation of each reason a save can fail with.
  const REASONS = {
    invalid_value: 'Server zadané hodnoty odmítl.',
    not_in_catalogue: 'Zvolený materiál už v katalogu materiálů pro tento zásobník není.',
    locked: 'Soubor s umístěním materiálů je uzamčen nebo jen pro čtení.',
    disk_full: 'Na disku řídicího počítače není volné místo.',
    foreign_origin: 'Změnu poslala stránka z jiného serveru; z bezpečnostních důvodů byla odmítnuta.',
    conflict: 'Zásobník mezitím změnil někdo jiný.',
    internal: 'Na serveru dosel nastala chyba.',
    timeout: 'Server dosel neodpověděl včas.',
    network: 'Server dosel není dostupný.',
    http: 'Server dosel odpověděl neočekávaně.',
    signed_out: 'Změny smí ukládat jen přihlášená obsluha.',
  };

  let captions = null;
  let fillData = null;       // null until the first answer
  let shownText = '';
  let refreshing = false;
  let saving = false;
  let failingSince = null;   // time of the first failed refresh in a row
  let lastFresh = null;      // time of the last answered refresh
  let saveFailed = false;
  const alarms = new Map();  // silo key -> { time, text }: failed saves not yet made good
  let flash = null;          // { text, until }: a passing status message
  let highlight = null;      // { k, until }: the card just saved

  // The silo being edited: `first`, its fill record when the dialog opened
  // (what changed since is marked); `base`, the record the save goes on top
  // of (its _tag goes with the save); for an undo, the change being undone.
  let editing = null;

  // Saves whose answer was lost and that may still be carried out: silo key
  // -> { body: the values sent, tag: the silo's tag when the answer was
  // missed (null when unknown) }.
  const uncertain = new Map();

  const el = (id) => document.getElementById(id);
  const groupsEl = el('groups');
  const statusEl = el('status');
  const updatedEl = el('updated');
  const loadErrorEl = el('load-error');
  const editor = el('editor');
  const materialSel = el('material');
  const minorSel = el('silo-minor');
  const substitutionBox = el('substitution');
  const saveErrorEl = el('save-error');
  const meanwhileEl = el('changed-meanwhile');
  const historyDialog = el('history');
  const signInDialog = el('sign-in');
  const pinInput = el('pin');

  // Who may save: {enabled, operator, operators} from /session; null until
  // the first answer (the page then asks nothing before a save).
  let session = null;
  // Runs after a sign-in that went through (the save that asked for it).
  let afterSignIn = null;

  // ---- texts ----

  function caption(type) {
    if (captions && typeof captions[type] === 'string') return captions[type];
    return TYPE_NAMES[type] || type;
  }

  function siloNumber(k) {
    const m = /(\d+)$/.exec(k);
    return m ? Number(m[1]) : null;
  }

  function typeOf(k) {
    const m = /^(.*)Silo\d+$/.exec(k);
    return m ? m[1] : '';
  }

  // "Kamenivo – Zásobník 3": the silo as the desktop window names it, within
  // its group.
  function siloTitle(k) {
    return caption(typeOf(k)) + ' – Zásobník ' + siloNumber(k);
  }

  function pad(n) { return String(n).padStart(2, '0'); }

  function clock(date) {
    return pad(date.getHours()) + ':' + pad(date.getMinutes()) + ':' + pad(date.getSeconds());
  }

  function when(t) {
    const d = new Date(t * 1000);
    return d.getDate() + '. ' + (d.getMonth() + 1) + '. ' + d.getFullYear() + ' ' + clock(d);
  }

  const isSet = (v) => v !== null && v !== undefined;

  // The six values of a placement from a fill record.
  function valuesOf(rec) {
    return {
      type: rec.material_type,
      silo_minor: isSet(rec.silo_minor) ? rec.silo_minor : null,
      substitution: isSet(rec.substitution) ? rec.substitution : null,
      name: isSet(rec._mat_name) ? rec._mat_name : null,
      name_long: isSet(rec._mat_name_long) ? rec._mat_name_long : null,
      subtype: isSet(rec._mat_subtype) ? rec._mat_subtype : null,
    };
  }

  function materialText(v) {
    if (!isSet(v.name) || v.name === '') return 'prázdný';
    return v.name + (isSet(v.name_long) && v.name_long !== '' ? ' (' + v.name_long + ')' : '');
  }

  function minorText(v) {
    return isSet(v.silo_minor) ? 'Zásobník ' + v.silo_minor : 'žádný';
  }

  // No substitution reads "ne" whether the file says 0 or nothing.
  function substitutionText(v) { return v.substitution ? 'ano' : 'ne'; }

  // [label, old text, new text] for every value that differs.
  function differences(a, b) {
    const out = [];
    const material = (v) => [v.name, v.name_long, v.subtype].map((x) => (isSet(x) ? x : null));
    if (JSON.stringify(material(a)) !== JSON.stringify(material(b))) {
      out.push(['Materiál', materialText(a), materialText(b)]);
    }
    if ((isSet(a.silo_minor) ? a.silo_minor : null) !== (isSet(b.silo_minor) ? b.silo_minor : null)) {
      out.push(['Pomocný zásobník', minorText(a), minorText(b)]);
    }
    if (Boolean(a.substitution) !== Boolean(b.substitution)) {
      out.push(['Možnost náhrady', substitutionText(a), substitutionText(b)]);
    }
    return out;
  }

  function holdsText(v) {
    return materialText(v) + ', pomocný zásobník ' + minorText(v) +
      ', možnost náhrady ' + substitutionText(v);
  }

  function node(tag, className, text) {
    const n = document.createElement(tag);
    if (className) n.className = className;
    if (isSet(text)) n.textContent = text;
    return n;
  }

  // ---- requests ----

  // A failed request, told apart for the operator: timeout, network (no
  // answer at all) or http (an answer with an error status and its body).
  class RequestError extends Error {
    constructor(kind, status, body) {
      super(kind);
      this.kind = kind;
      this.status = status;
      this.body = body;
    }
  }

  async function request(path, options, timeoutMs) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    let resp;
    try {
      resp = await fetch(path, Object.assign({ cache: 'no-store', signal: controller.signal },
        options || {}));
      const text = await resp.text();
      let body = null;
      try { body = JSON.parse(text); } catch (e) { body = null; }
      if (!resp.ok) throw new RequestError('http', resp.status, body);
      return body;
    } catch (e) {
      if (e instanceof RequestError) throw e;
      throw new RequestError(controller.signal.aborted ? 'timeout' : 'network', 0, null);
    } finally {
      clearTimeout(timer);
    }
  }

  const getJson = (path) => request(path, null, REQUEST_TIMEOUT_MS);

  // ---- the header and the banner ----

  function updateStatus() {
    let text;
    if (saving) {
      text = 'Ukládám…';
    } else if (failingSince) {
      text = 'Bez spojení se serverem dosel';
    } else if (flash && Date.now() < flash.until) {
      text = flash.text;
    } else if (saveFailed && editor.open) {
      text = 'Uložení se nezdařilo';
    } else if (fillData) {
      text = 'Vyberte zásobník, který chcete změnit.';
    } else {
      text = 'Načítám data…';
    }
    if (statusEl.textContent !== text) statusEl.textContent = text;
    updatedEl.textContent = lastFresh ? 'aktualizováno ' + clock(lastFresh) : '';
  }

  function markFresh() {
    failingSince = null;
    lastFresh = new Date();
    loadErrorEl.hidden = true;
    el('editor-stale').hidden = true;
    document.body.classList.remove('stale');
    if (editing) setDialogState();
    updateStatus();
  }

  function markStale(e) {
    if (!failingSince) failingSince = new Date();
    loadErrorEl.textContent = (REASONS[e.kind] || REASONS.internal) +
      ' Údaje na stránce nemusí být aktuální' +
      (lastFresh ? ' (naposledy načteny v ' + clock(lastFresh) + ')' : '') +
      '; stránka se připojí znovu sama.';
    loadErrorEl.hidden = false;
    // The dialog lies above the page: it says so itself, and saving waits
    // until dosel answers again.
    const staleInDialog = el('editor-stale');
    staleInDialog.textContent = loadErrorEl.textContent.replace(
      '; stránka se připojí znovu sama.', '. Uložit lze, až server opět odpoví.');
    staleInDialog.hidden = false;
    document.body.classList.add('stale');
    if (editing) setDialogState();
    updateStatus();
  }

  // ---- the silos ----

  function backedSilos(rec) {
    const n = siloNumber(rec.k);
    return (fillData || []).filter((r) => r.material_type === rec.material_type &&
      r.silo_minor === n && r.k !== rec.k).map((r) => siloNumber(r.k));
  }

  // A silo's card. Its accessible name is its visible text, with the
  // material type in front for a screen reader (the group's heading shows it
  // to the eye); the silo's number stands out after the material and never
  // wraps, long names are cut to two lines, the whole of them is the
  // card's tooltip and shows in the dialog.
  function siloCard(rec) {
    const v = valuesOf(rec);
    const b = node('button', 'silo');
    b.type = 'button';
    b.dataset.k = rec.k;
    b.appendChild(node('span', 'visually-hidden', caption(typeOf(rec.k)) + ', '));
    const head = node('span', 'head');
    head.appendChild(node('span', 'title', 'Zásobník ' + siloNumber(rec.k)));
    b.appendChild(head);
    const hasMaterial = isSet(v.name) && v.name !== '';
    b.appendChild(node('span', hasMaterial ? 'material' : 'material empty',
      hasMaterial ? v.name : 'prázdný'));
    b.appendChild(node('span', 'long', hasMaterial && isSet(v.name_long) ? v.name_long : ''));
    const facts = node('span', 'facts');
    const fact = (label, className, value) => {
      facts.appendChild(node('span', 'label', label));
      facts.appendChild(node('span', 'value ' + className, value));
    };
    if (isSet(rec._bin)) fact('Váha', 'bin', String(rec._bin));
    fact('Pomocný', 'minor', minorText(v));
    fact('Náhrada', 'substitution', substitutionText(v));
    b.appendChild(facts);
    if (rec._is_minor_silo) {
      const backed = backedSilos(rec);
      b.appendChild(node('span', 'minor-badge', 'Slouží jako pomocný zásobník' +
        (backed.length ? ' pro ' + backed.map((n) => 'Zásobník ' + n).join(', ') : '')));
    }
    if (hasMaterial) b.title = materialText(v);
    if (highlight && highlight.k === rec.k && Date.now() < highlight.until) {
      b.classList.add('saved');
    }
    b.disabled = Boolean(failingSince);
    b.addEventListener('click', () => openEditor(rec.k));
    return b;
  }

  function render() {
    const lit = highlight && Date.now() < highlight.until ? highlight.k : null;
    const text = JSON.stringify([captions, fillData, Boolean(failingSince), lit]);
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
      groupsEl.appendChild(node('p', 'empty-plant',
        'Zařízení nemá žádné zásobníky. Zkontrolujte popis zařízení (structure.hjson).'));
    }
    for (const [type, recs] of groups) {
      const section = node('section', 'group');
      section.dataset.type = type;
      section.style.setProperty('--n', String(recs.length));
      const heading = node('h2', null, caption(type));
      heading.id = 'group-' + type;
      section.setAttribute('aria-labelledby', heading.id);
      section.appendChild(heading);
      const list = node('div', 'silos');
      for (const rec of recs) list.appendChild(siloCard(rec));
      section.appendChild(list);
      groupsEl.appendChild(section);
    }
    groupsEl.setAttribute('aria-busy', 'false');
    updateBelow();
    if (focusedK) {
      const again = groupsEl.querySelector('button.silo[data-k="' + CSS.escape(focusedK) + '"]');
      if (again) again.focus();
    }
  }

  // Names the groups that reach below the window's edge in the bar at its
  // foot (the bar itself covers the last lines of the window).
  const belowEl = el('below');
  function updateBelow() {
    const scrollable = document.documentElement.scrollHeight > window.innerHeight + 1;
    const edge = window.innerHeight - (belowEl.hidden ? 0 : belowEl.offsetHeight);
    const below = scrollable ? [...groupsEl.querySelectorAll('section.group')]
      .filter((g) => g.getBoundingClientRect().bottom > edge + 1) : [];
    const wasHidden = belowEl.hidden;
    belowEl.hidden = below.length === 0;
    document.body.classList.toggle('below', below.length > 0);
    if (below.length === 0) return;
    // The bar just came: it covers the window's foot, measure again.
    if (wasHidden) {
      updateBelow();
      return;
    }
    belowEl.dataset.types = below.map((g) => g.dataset.type).join(' ');
    belowEl.textContent = 'Níže jsou další zásobníky: ' + below.map((g) =>
      caption(g.dataset.type) + ' (' + g.querySelectorAll('button.silo').length + ')')
      .join(', ') + ' ↓';
  }
  belowEl.addEventListener('click', () => {
    const first = groupsEl.querySelector('section.group[data-type="' +
      CSS.escape((belowEl.dataset.types || '').split(' ')[0]) + '"]');
    if (first) first.scrollIntoView({ block: 'start' });
  });
  window.addEventListener('resize', updateBelow);
  window.addEventListener('scroll', updateBelow, { passive: true });

  const findRec = (k) => (fillData || []).find((r) => r.k === k);

  // Reads the fill data (and the captions once); resolves to whether it got
  // them. One read at a time: a caller during a read shares it. A read that
  // began before a save answered is not shown over the save's answer.
  let inflight = null;
  let generation = 0;

  async function load() {
    const started = generation;
    try {
      if (captions === null) captions = await getJson('/captions');
      const data = await getJson('/get_fill_data');
      if (started !== generation) return true;
      fillData = data;
      markFresh();
      render();
      if (!saving) settleUncertain();
      if (editor.open && editing && !saving && !editing.settling) siloMayHaveChanged();
      return true;
    } catch (e) {
      if (started !== generation) return false;
      markStale(e);
      if (fillData) render();
      return false;
    }
  }

  function refresh() {
    if (saving) return Promise.resolve(false);
    if (!inflight) inflight = load().finally(() => { inflight = null; });
    return inflight;
  }

  // ---- the dialog ----

  function option(value, text) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = text;
    return o;
  }

  const sameMaterial = (m, v) =>
    m.name === v.name && m.name_long === v.name_long && m.subtype === v.subtype;

  // The material the select names: null for an empty silo.
  function chosenMaterial() {
    const v = materialSel.value;
    if (v === '') return null;
    if (v === 'current') return editing.keptMaterial;
    return editing.base._possible_materials[Number(v)];
  }

  // Fills the fields from the fill record `rec`, preselecting the values `v`.
  function fillFields(rec, v) {
    materialSel.replaceChildren(option('', 'prázdný (bez materiálu)'));
    let selected = '';
    rec._possible_materials.forEach((m, i) => {
      materialSel.appendChild(option(String(i), m.name + ' – ' + m.name_long));
      if (selected === '' && sameMaterial(m, v)) selected = String(i);
    });
    editing.keptMaterial = null;
    if (selected === '' && isSet(v.name) && v.name !== '') {
      // A material the catalogue no longer lists stays choosable, so that
      // saving the other values does not drop it.
      editing.keptMaterial = { name: v.name, name_long: v.name_long, subtype: v.subtype };
      materialSel.appendChild(option('current', materialText(v) + ' – není v katalogu'));
      selected = 'current';
    }
    materialSel.value = selected;
    const locked = Boolean(rec._is_minor_silo);
    materialSel.dataset.locked = locked ? '1' : '';
    const backed = backedSilos(rec);
    const lockedNote = el('material-locked');
    lockedNote.textContent = 'Zásobník slouží jako pomocný zásobník' +
      (backed.length ? ' pro ' + backed.map((n) => 'Zásobník ' + n).join(', ') : '') +
      ', materiál v něm proto nelze změnit.';
    lockedNote.hidden = !locked;

    minorSel.replaceChildren(option('', 'žádný'));
    const silos = rec._possible_minor_silos.slice();
    if (isSet(v.silo_minor) && !silos.includes(v.silo_minor)) silos.push(v.silo_minor);
    for (const n of silos) minorSel.appendChild(option(String(n), 'Zásobník ' + n));
    minorSel.value = isSet(v.silo_minor) ? String(v.silo_minor) : '';
    if (minorSel.selectedIndex < 0) minorSel.value = '';
    substitutionBox.checked = Boolean(v.substitution);
  }

  function dialogValues() {
    const m = chosenMaterial();
    return {
      type: editing.base.material_type,
      silo_minor: minorSel.value === '' ? null : Number(minorSel.value),
      substitution: substitutionBox.checked ? 1 : 0,
      name: m ? m.name : null,
      name_long: m ? m.name_long : null,
      subtype: m ? m.subtype : null,
    };
  }

  // Enables what the dialog's present step allows.
  function setDialogState() {
    const confirming = !el('confirm').hidden;
    const lock = saving || confirming;
    materialSel.disabled = lock || materialSel.dataset.locked === '1';
    minorSel.disabled = lock;
    substitutionBox.disabled = lock;
    el('cancel').disabled = saving;
    el('back').disabled = saving;
    el('save').hidden = confirming;
    el('save').disabled = Boolean(failingSince);
    el('back').hidden = !confirming;
    el('confirm-save').hidden = !confirming;
    el('confirm-save').disabled = saving || Boolean(failingSince);
    el('confirm-save').textContent = saving ? 'Ukládám…' : 'Potvrdit a uložit';
    for (const b of editor.querySelectorAll('.changes button')) {
      b.disabled = saving || Boolean(failingSince);
    }
    editor.classList.toggle('saving', saving);
  }

  function clearMarks() {
    meanwhileEl.hidden = true;
    for (const f of editor.querySelectorAll('.field')) {
      f.classList.remove('changed');
      f.querySelector('.now').hidden = true;
    }
  }

  // Marks the fields whose values differ between the record `from` and
  // `now`, the silo's record as the server has it now.
  function markChanged(from, now) {
    const a = valuesOf(from);
    const b = valuesOf(now);
    const fields = [
      ['material', materialText(a) !== materialText(b) || a.subtype !== b.subtype, materialText(b)],
      ['silo_minor', a.silo_minor !== b.silo_minor, minorText(b)],
      ['substitution', Boolean(a.substitution) !== Boolean(b.substitution), substitutionText(b)],
    ];
    for (const [name, differs, text] of fields) {
      const f = editor.querySelector('.field[data-field="' + name + '"]');
      f.classList.toggle('changed', differs);
      const p = f.querySelector('.now');
      p.textContent = 'Nyní: ' + text;
      p.hidden = !differs;
    }
  }

  // The values of a placement that decide what the plant doses.
  const sameValues = (a, b) => differences(a, b).length === 0 &&
    (isSet(a.subtype) ? a.subtype : null) === (isSet(b.subtype) ? b.subtype : null);

  // While the dialog is open and the silo's record changed: a save of this
  // page whose answer did not come is recognised by its values and taken as
  // saved; a change by somebody else is marked and the dialog goes on top of
  // it, keeping what the operator chose, so that the confirmation shows what
  // the silo holds now and the save is not refused.
  function siloMayHaveChanged() {
    const now = findRec(editing.k);
    if (!now) return;
    if (now._tag === editing.base._tag) return;
    rebase(now);
    meanwhileEl.textContent = 'Zásobník mezitím změnil někdo jiný; nyní obsahuje: ' +
      holdsText(valuesOf(now)) + '. Změněné údaje jsou označeny, vaše úpravy zůstaly.';
    meanwhileEl.hidden = false;
  }

  // Puts the dialog on top of `now`: the values the operator changed stay,
  // the others take the silo's present values; a confirmation goes back to
  // the fields, as it showed old values that no longer hold.
  function rebase(now) {
    const wanted = editing.undo ? valuesOf(now)
      : merged(valuesOf(editing.base), dialogValues(), valuesOf(now));
    fillFields(now, wanted);
    editing.base = now;
    markChanged(editing.first, now);
    if (!el('confirm').hidden) {
      showFields();
      el('save').focus();
    }
  }

  // A save whose answer was lost turned out to have gone through.
  function savedAfterAll(k) {
    uncertain.delete(k);
    const own = Boolean(editing && editing.k === k);
    if (own) hideSaveError();
    savedOk(k, 'Uloženo (potvrzeno dodatečně): ' + siloTitle(k), own);
  }

  // After each read: a save whose answer was lost is settled once its silo
  // holds what was sent (saved) or changed otherwise (the alarm stays).
  function settleUncertain() {
    for (const [k, u] of [...uncertain]) {
      if (editing && editing.k === k && editing.settling) continue;
      const now = findRec(k);
      if (now && sameValues(valuesOf(now), u.body)) {
        savedAfterAll(k);
      } else if (!now || (u.tag !== null && now._tag !== u.tag)) {
        uncertain.delete(k);
      } else if (u.tag === null) {
        u.tag = now._tag;
      }
    }
  }

  function hideSaveError() {
    saveErrorEl.hidden = true;
    saveFailed = false;
  }

  function showSaveError(reason, outcome, detail) {
    saveErrorEl.querySelector('.reason').textContent = 'Uložení se nezdařilo: ' + reason;
    saveErrorEl.querySelector('.outcome').textContent = outcome;
    const d = saveErrorEl.querySelector('.detail');
    d.textContent = detail ? 'Podrobnosti: ' + detail : '';
    d.hidden = !detail;
    saveErrorEl.hidden = false;
    saveFailed = true;
  }

  function showFields() {
    el('confirm').hidden = true;
    editing.undo = null;
    setDialogState();
  }

  function openEditor(k, undo) {
    const rec = findRec(k);
    if (!rec || saving) return;
    if (historyDialog.open) historyDialog.close();
    editing = { k, first: rec, base: rec, undo: null, keptMaterial: null };
    el('editor-title').textContent = siloTitle(k);
    fillFields(rec, valuesOf(rec));
    clearMarks();
    hideSaveError();
    el('confirm').hidden = true;
    setDialogState();
    if (!editor.open) editor.showModal();
    loadSiloHistory(k);
    if (undo) {
      askToConfirm(undo.before, undo);
    } else {
      (materialSel.disabled ? minorSel : materialSel).focus();
    }
    updateStatus();
  }

  function closeEditor() {
    if (saving) return;
    const k = editing && editing.k;
    editing = null;
    if (editor.open) editor.close();
    hideSaveError();
    updateStatus();
    const card = k && groupsEl.querySelector('button.silo[data-k="' + CSS.escape(k) + '"]');
    if (card && !card.disabled) card.focus();
  }

  // Shows what will change, old → new, and waits for the operator's word.
  function askToConfirm(values, undo) {
    editing.undo = undo || null;
    editing.pending = values;
    const diffs = differences(valuesOf(editing.base), values);
    el('confirm-title').textContent = undo
      ? 'Vrátit změnu z ' + when(undo.t) + '? Zásobník dostane zpět:'
      : 'Uložit tyto změny?';
    const list = el('confirm-list');
    list.replaceChildren();
    if (diffs.length === 0) list.appendChild(node('li', null, 'Žádný údaj se nemění.'));
    for (const [label, from, to] of diffs) {
      const li = node('li');
      li.appendChild(node('span', 'label', label + ': '));
      li.appendChild(node('span', 'old', from));
      li.appendChild(document.createTextNode(' → '));
      li.appendChild(node('span', 'new', to));
      list.appendChild(li);
    }
    el('confirm').hidden = false;
    hideSaveError();
    setDialogState();
    el('confirm-save').focus();
  }

  async function save() {
    if (!editing || saving || failingSince) return;
    if (session && session.enabled && !session.operator) {
      askToSignIn('Změny smí ukládat jen přihlášená obsluha. Po přihlášení se vrátíte ' +
        'ke zvoleným hodnotám.');
      return;
    }
    const k = editing.k;
    const body = editing.pending;
    const undo = editing.undo;
    const tag = undo ? undo._tag : editing.base._tag;
    saving = true;
    hideSaveError();
    setDialogState();
    updateStatus();
    let failure = null;
    try {
      fillData = await request('/save_new_placement/' + encodeURIComponent(k), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'If-Match': '"' + tag + '"' },
        body: JSON.stringify(body),
      }, SAVE_TIMEOUT_MS);
    } catch (e) {
      failure = e;
    } finally {
      saving = false;
    }
    if (!failure) {
      generation += 1;
      markFresh();
      savedOk(k, 'Uloženo: ' + siloTitle(k));
      return;
    }
    if (failure.kind === 'http' && failure.status === 401 && failure.body &&
        failure.body.reason === 'signed_out') {
      // The session ended (idle too long, signed out elsewhere): nothing was
      // stored; the dialog keeps the operator's choice for after the sign-in.
      if (session) session.operator = null;
      showOperator();
      setDialogState();
      askToSignIn('Přihlášení skončilo, nic se neuložilo. Přihlaste se znovu; zvolené ' +
        'hodnoty zůstávají.');
      return;
    }
    await saveFailedWith(failure, k, body, undo);
  }

  // After a save of silo k that went through: the card is highlighted, the
  // silo's alarm goes, and (`close`) its dialog closes.
  function savedOk(k, text, close = true) {
    highlight = { k, until: Date.now() + HIGHLIGHT_MS };
    flash = { text, until: Date.now() + HIGHLIGHT_MS };
    uncertain.delete(k);
    setAlarm(k, null);
    if (close) closeEditor();
    render();
    setTimeout(() => { render(); updateStatus(); }, HIGHLIGHT_MS + 50);
  }

  // The operator's `wanted` values on top of `now` where they differ from
  // `shown`, the values the dialog started from.
  function merged(shown, wanted, now) {
    const out = Object.assign({}, now);
    const material = (v) => JSON.stringify([v.name, v.name_long, v.subtype]);
    if (material(wanted) !== material(shown)) {
      out.name = wanted.name;
      out.name_long = wanted.name_long;
      out.subtype = wanted.subtype;
    }
    if (wanted.silo_minor !== shown.silo_minor) out.silo_minor = wanted.silo_minor;
    if (Boolean(wanted.substitution) !== Boolean(shown.substitution)) {
      out.substitution = wanted.substitution;
    }
    return out;
  }

  // After a failed save: re-reads what the silo holds now, tells the operator
  // why the save failed and what the plant now doses from, and lets them
  // decide again on top of the silo's present record. A save that may have
  // reached dosel and whose silo now holds what was sent is taken as saved.
  async function saveFailedWith(e, k, body, undo) {
    const answer = e.body && typeof e.body === 'object' ? e.body : {};
    const reasonCode = e.kind === 'http'
      ? (typeof answer.reason === 'string' && REASONS[answer.reason] ? answer.reason : 'http')
      : e.kind;
    const changed = answer.placement_changed === true;
    // A read that began before the failure may predate it: read again. The
    // read does not mark the dialog: this function tells what happened.
    editing.settling = true;
    if (inflight) await inflight;
    const fresh = await refresh();
    if (!editing || editing.k !== k) return;
    editing.settling = false;
    const now = fresh ? findRec(k) : null;

    // The answer was lost, or the silo was changed meanwhile, and the silo
    // holds what this page sent: the save went through (or another made
    // the same change). A failure after the placement file was written is
    // told as such below: its history line is missing.
    const mayHaveGoneThrough = e.kind === 'timeout' || e.kind === 'network' ||
      reasonCode === 'conflict';
    if (now && mayHaveGoneThrough && sameValues(valuesOf(now), body) &&
        !sameValues(valuesOf(editing.base), body)) {
      savedAfterAll(k);
      return;
    }

    let outcome;
    uncertain.delete(k);
    if (reasonCode === 'conflict') {
      outcome = undo
        ? 'Zásobník se od té změny znovu změnil, vrácení se neprovedlo. '
        : 'Nic se neuložilo. ';
    } else if (changed) {
      outcome = 'Změna se přesto zapsala do souboru s umístěním materiálů a řídicí systém už ' +
        'podle ní dávkuje. ';
    } else if (e.kind === 'timeout' || (e.kind === 'network' && !now)) {
      // The request may have reached dosel and may still be carried out: a
      // later read that finds the sent values says it was saved.
      uncertain.set(k, { body, tag: now ? now._tag : null });
      outcome = 'Není jisté, zda se změna uložila. ';
    } else {
      outcome = 'Nic se neuložilo. ';
    }
    outcome += now
      ? 'Zásobník nyní obsahuje: ' + holdsText(valuesOf(now)) + '.'
      : 'Aktuální stav zásobníku se nepodařilo načíst.';
    if (reasonCode === 'conflict' && !undo) {
      outcome += ' Zkontrolujte označené údaje a uložte znovu.';
    }

    if (now) {
      // The values the operator changed stay as chosen, the others take the
      // silo's present values; what changed underneath is marked, and the
      // next save goes on top of the present record.
      fillFields(now, undo ? valuesOf(now) : merged(valuesOf(editing.base), body, valuesOf(now)));
      markChanged(editing.first, now);
      editing.base = now;
      meanwhileEl.hidden = true;
    }
    showFields();
    const reason = REASONS[reasonCode];
    showSaveError(reason, outcome, detailText(e, answer, reasonCode, body, k));
    setAlarm(k, 'Uložení se nezdařilo: ' + reason + ' ' + outcome.split('. ')[0] + '.');
    updateStatus();
    loadSiloHistory(k);
  }

  // The technical detail of a failed save in the operator's language: what
  // was refused, which file could not be written, how long the page waited.
  function detailText(e, answer, reasonCode, body, k) {
    const file = typeof answer.file === 'string' && answer.file !== '' ? answer.file : null;
    const log = ' Přesný popis chyby je v protokolu programu dosel (dosel.log).';
    switch (reasonCode) {
      case 'not_in_catalogue':
        return 'Katalog materiálů (material.ini) nemá pro typ ' + caption(typeOf(k)) +
          ' materiál „' + body.name + '“.';
      case 'invalid_value':
        return 'Odmítnuté hodnoty: ' + holdsText(body) + '.' + log;
      case 'locked':
      case 'disk_full':
      case 'internal':
        return (file ? 'Soubor: ' + file + '.' : '') + log;
      case 'timeout':
        return 'Server neodpověděl do ' + SAVE_TIMEOUT_MS / 1000 + ' s.';
      case 'network':
        return 'Spojení se serverem dosel se nepodařilo navázat nebo se přerušilo.';
      case 'http':
        return 'Server odpověděl stavovým kódem HTTP ' + e.status + '.' + log;
      default:
        return '';
    }
  }

  // ---- failed saves not yet made good ----

  // Keeps (or with text null drops) the alarm line of silo k: it stays in
  // the page's head, with its time, until the silo's next save goes through
  // or the operator dismisses it.
  function setAlarm(k, text) {
    if (text === null) alarms.delete(k);
    else alarms.set(k, { time: new Date(), text });
    const box = el('alarms');
    box.replaceChildren();
    for (const [key, a] of alarms) {
      const line = node('div', 'alarm');
      line.dataset.k = key;
      line.appendChild(node('p', null, clock(a.time) + ' · ' + siloTitle(key) + ': ' + a.text));
      const b = node('button', 'small dismiss', 'Skrýt');
      b.type = 'button';
      b.setAttribute('aria-label', 'Skrýt hlášení o ' + siloTitle(key));
      b.addEventListener('click', () => setAlarm(key, null));
      line.appendChild(b);
      box.appendChild(line);
    }
    box.hidden = alarms.size === 0;
    updateBelow();
  }

  // ---- history ----

  function changeItem(change, withUndo, withSilo) {
    const li = node('li');
    // A change that dosel found in the placement file was made by another
    // program (or by hand); its time is when dosel found it.
    const outside = change.source === 'file';
    const head = node('p', 'when', when(change.t) + (withSilo ? ' · ' + siloTitle(change.silo) : '') +
      (outside ? ' · ' : ''));
    if (outside) {
      head.appendChild(node('span', 'source', 'změna mimo dosel'));
      li.classList.add('outside');
      li.title = 'Změnu provedl jiný program nebo ruční úprava souboru s umístěním ' +
        'materiálů; čas je okamžik, kdy ji dosel zjistil.';
    }
    if (typeof change.operator === 'string' || typeof change.client === 'string') {
      const who = [];
      if (typeof change.operator === 'string') who.push(change.operator);
      if (typeof change.client === 'string') who.push('počítač ' + change.client);
      head.appendChild(document.createTextNode(' · '));
      head.appendChild(node('span', 'who', who.join(', ')));
    }
    li.appendChild(head);
    const diffs = differences(change.before, change.after);
    const ul = node('ul');
    for (const [label, from, to] of diffs) {
      ul.appendChild(node('li', null, label + ': ' + from + ' → ' + to));
    }
    li.appendChild(ul);
    if (withUndo && diffs.length) {
      const b = node('button', 'secondary small undo', 'Vrátit');
      b.type = 'button';
      b.setAttribute('aria-label', 'Vrátit změnu ' + siloTitle(change.silo) + ' z ' + when(change.t));
      b.addEventListener('click', () => {
        if (editor.open && editing && editing.k === change.silo) {
          askToConfirm(change.before, change);
        } else {
          openEditor(change.silo, change);
        }
      });
      li.appendChild(b);
    }
    return li;
  }

  async function loadSiloHistory(k) {
    const list = el('silo-history');
    try {
      const changes = await getJson('/history?silo=' + encodeURIComponent(k) + '&limit=5');
      if (!editing || editing.k !== k) return;
      list.replaceChildren();
      if (changes.length === 0) list.appendChild(node('li', 'none', 'Žádné změny.'));
      changes.forEach((c, i) => list.appendChild(changeItem(c, i === 0, false)));
      setDialogState();
    } catch (e) {
      list.replaceChildren(node('li', 'none', 'Historii se nepodařilo načíst.'));
    }
  }

  async function openHistory() {
    const list = el('plant-history');
    list.replaceChildren(node('li', 'none', 'Načítám…'));
    if (!historyDialog.open) historyDialog.showModal();
    try {
      const changes = await getJson('/history?limit=20');
      list.replaceChildren();
      if (changes.length === 0) list.appendChild(node('li', 'none', 'Žádné změny.'));
      const seen = new Set();
      for (const c of changes) {
        // Only a silo's latest change can be undone as it stands.
        list.appendChild(changeItem(c, !seen.has(c.silo) && Boolean(findRec(c.silo)), true));
        seen.add(c.silo);
      }
    } catch (e) {
      list.replaceChildren(node('li', 'none', 'Historii se nepodařilo načíst: ' +
        (REASONS[e.kind] || REASONS.internal)));
    }
  }

  // ---- sign-in ----

  // The header's line of who is signed in, with "Odhlásit" or "Přihlásit".
  function showOperator() {
    const on = Boolean(session && session.enabled);
    el('who').hidden = !on;
    if (!on) return;
    el('operator-now').textContent = session.operator
      ? 'Přihlášen(a): ' + session.operator : 'Nikdo nepřihlášen';
    el('sign-out').hidden = !session.operator;
    el('sign-in-open').hidden = Boolean(session.operator);
  }

  async function loadSession() {
    try {
      session = await getJson('/session');
    } catch (e) {
      return;
    }
    showOperator();
  }

  function signInError(text) {
    const box = el('sign-in-error');
    box.textContent = text || '';
    box.hidden = !text;
  }

  // Opens the sign-in dialog above whatever is open; `why` says why it is
  // asked for (a save that needs it).
  function askToSignIn(why) {
    const names = session && Array.isArray(session.operators) ? session.operators : [];
    const select = el('operator-name');
    const chosen = select.value;
    select.replaceChildren(...names.map((n) => option(n, n)));
    if (names.includes(chosen)) select.value = chosen;
    el('sign-in-why').textContent = why || '';
    el('sign-in-why').hidden = !why;
    pinInput.value = '';
    signInError(names.length ? null : 'Seznam obsluhy (operators.ini) je prázdný.');
    afterSignIn = why && editing ? () => {
      if (editing && !el('confirm').hidden) el('confirm-save').focus();
    } : null;
    if (!signInDialog.open) signInDialog.showModal();
    (names.length > 1 ? select : pinInput).focus();
  }

  function closeSignIn() {
    pinInput.value = '';
    if (signInDialog.open) signInDialog.close();
  }

  function typeDigit(d) {
    if (pinInput.value.length < 8) pinInput.value += d;
    pinInput.focus();
  }

  async function submitSignIn() {
    const pin = pinInput.value;
    if (!/^[0-9]{4,8}$/.test(pin)) {
      signInError('PIN má 4 až 8 číslic.');
      pinInput.focus();
      return;
    }
    el('sign-in-submit').disabled = true;
    try {
      const answer = await request('/session', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ operator: el('operator-name').value, pin }),
      }, SAVE_TIMEOUT_MS);
      session = Object.assign(session || { enabled: true, operators: [] },
        { operator: answer.operator });
      showOperator();
      const then = afterSignIn;
      afterSignIn = null;
      closeSignIn();
      flash = { text: 'Přihlášen(a): ' + answer.operator, until: Date.now() + HIGHLIGHT_MS };
      updateStatus();
      setDialogState();
      if (then) then();
    } catch (e) {
      pinInput.value = '';
      const reason = e.body && e.body.reason;
      if (reason === 'wrong_pin') {
        signInError('Nesprávná obsluha nebo PIN.');
      } else if (reason === 'locked') {
        const minutes = Math.max(1, Math.ceil((e.body.seconds || 60) / 60));
        signInError('Příliš mnoho chybných PINů: obsluha je zablokována na ' + minutes +
          ' min.');
      } else if (reason === 'busy') {
        signInError('Server právě ověřuje jiná přihlášení. Zkuste to za chvíli znovu.');
      } else {
        signInError('Přihlášení se nezdařilo: ' + (REASONS[e.kind] || REASONS.internal));
      }
      pinInput.focus();
    } finally {
      el('sign-in-submit').disabled = false;
    }
  }

  async function signOut() {
    try {
      await request('/session', { method: 'DELETE' }, REQUEST_TIMEOUT_MS);
    } catch (e) {
      // The server forgets the session at its idle limit anyway.
    }
    if (session) session.operator = null;
    showOperator();
    flash = { text: 'Odhlášeno', until: Date.now() + HIGHLIGHT_MS };
    updateStatus();
    el('sign-in-open').focus();
  }

  // ---- keyboard ----

  // What Tab may reach in a dialog, in document order.
  function focusable(dialog) {
    return [...dialog.querySelectorAll('button, select, input, textarea, a[href], [tabindex]')]
      .filter((n) => !n.disabled && n.tabIndex >= 0 && n.getClientRects().length > 0 &&
        getComputedStyle(n).visibility !== 'hidden');
  }

  // Tab and Shift+Tab go round inside an open dialog; they never leave it for
  // the browser's own controls.
  function keepFocusIn(dialog, ev) {
    if (ev.key !== 'Tab') return;
    const items = focusable(dialog);
    if (items.length === 0) { ev.preventDefault(); return; }
    const first = items[0];
    const last = items[items.length - 1];
    const inside = dialog.contains(document.activeElement);
    if (ev.shiftKey && (!inside || document.activeElement === first)) {
      ev.preventDefault();
      last.focus();
    } else if (!ev.shiftKey && (!inside || document.activeElement === last)) {
      ev.preventDefault();
      first.focus();
    }
  }

  // Back from the confirmation to the fields.
  function goBack() {
    if (saving || !editing) return;
    const wasUndo = editing.undo;
    showFields();
    if (wasUndo) fillFields(editing.base, valuesOf(editing.base));
    setDialogState();
    el('save').focus();
  }

  // Escape takes one step back: from the confirmation to the fields, from the
  // fields out of the dialog; nothing while a save runs.
  function escape() {
    if (saving) return;
    if (!el('confirm').hidden) {
      goBack();
    } else {
      closeEditor();
      refresh();
    }
  }

  // ---- wiring ----

  materialSel.addEventListener('change', () => { minorSel.value = ''; });
  el('editor-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    if (editing && !saving && !failingSince && el('confirm').hidden) {
      askToConfirm(dialogValues(), null);
    }
  });
  el('confirm-save').addEventListener('click', save);
  el('back').addEventListener('click', goBack);
  el('cancel').addEventListener('click', () => { closeEditor(); refresh(); });
  editor.addEventListener('keydown', (ev) => {
    keepFocusIn(editor, ev);
    if (ev.key === 'Escape') {
      ev.preventDefault();
      escape();
    }
  });
  // The browser's own close request (a close watcher without a key).
  editor.addEventListener('cancel', (ev) => {
    ev.preventDefault();
    escape();
  });
  historyDialog.addEventListener('keydown', (ev) => keepFocusIn(historyDialog, ev));
  el('history-open').addEventListener('click', openHistory);
  el('history-close').addEventListener('click', () => historyDialog.close());
  el('sign-in-open').addEventListener('click', () => askToSignIn(null));
  el('sign-out').addEventListener('click', signOut);
  el('sign-in-cancel').addEventListener('click', closeSignIn);
  el('sign-in-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    submitSignIn();
  });
  el('keypad').addEventListener('click', (ev) => {
    const b = ev.target.closest('button');
    if (!b) return;
    if (b.dataset.digit) typeDigit(b.dataset.digit);
    else if (b.id === 'pin-back') { pinInput.value = pinInput.value.slice(0, -1); pinInput.focus(); }
    else if (b.id === 'pin-clear') { pinInput.value = ''; pinInput.focus(); }
  });
  // Only digits reach the PIN, also from a keyboard.
  pinInput.addEventListener('input', () => {
    pinInput.value = pinInput.value.replace(/[^0-9]/g, '').slice(0, 8);
  });
  signInDialog.addEventListener('keydown', (ev) => {
    keepFocusIn(signInDialog, ev);
    if (ev.key === 'Escape') {
      ev.preventDefault();
      closeSignIn();
    }
  });
  signInDialog.addEventListener('cancel', (ev) => {
    ev.preventDefault();
    closeSignIn();
  });

  refresh();
  loadSession();
  // Who is signed in is asked again now and then: a session ends on the
  // server after its idle time, or from another tab.
  let ticks = 0;
  setInterval(() => {
    refresh();
    updateStatus();
    ticks += 1;
    if (ticks % 5 === 0) loadSession();
  }, REFRESH_MS);
})();
