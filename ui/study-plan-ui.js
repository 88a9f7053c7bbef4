/* A student's study plan as a block of the dashboard's pane and of the student card: the ordered
   topics with their status and moves, a form that adds one, and, while the plan is empty, a draft of
   topics from the tutor's description of the student. Publishes KAVRO_STUDY_PLAN_UI {render, relabel,
   CHANGED}.

   Each block keeps its own copy of the plan's last reply and makes one change at a time; after every
   change it fires CHANGED on the window so that other views of the plan (the generation composers'
   topic tags) load it again. Titles from the server or the tutor go in as text. */
(function () {
  'use strict';

  var HOST = window.KAVRO_HOST;
  if (!HOST) return;

  var CHANGED = 'kavro:study-plan-changed';
  var el = HOST.el;

  function S() {
    return window.KAVRO_STUDY_PLAN_STATE;
  }
  var tr = HOST.tr;
  var isRecord = HOST.isRecord;
  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }
  function button(className, label, onPress) {
    var b = el('button', className, label);
    b.type = 'button';
    if (onPress) b.addEventListener('click', onPress);
    return b;
  }
  function syncHitRects() {
    if (typeof HOST.scheduleHitRectsSync === 'function') HOST.scheduleHitRectsSync();
  }
  function dateLocale() {
    var i18n = window.KAVRO_I18N;
    var lang = typeof HOST.lang === 'function' ? HOST.lang() : 'ru';
    return i18n && typeof i18n.dateLocale === 'function' ? i18n.dateLocale(lang) : lang || 'ru';
  }

  // The server request of a block: the body of a 2xx reply; otherwise a rejection with the message key
  // of the failure (the reply's status and detail code, or the generic key when the command failed).
  function request(method, path, body) {
    return HOST.relayApi(method, path, body === undefined ? null : body).then(null, function (e) {
      var replied = isRecord(e) && typeof e.status === 'number';
      var failure = new Error('study plan request failed');
      failure.key = replied ? S().errorKey(e.status, typeof e.detail === 'string' ? e.detail : undefined) : 'spErrGeneric';
      throw failure;
    });
  }
  function keyOf(failure, fallback) {
    return failure && typeof failure.key === 'string' ? failure.key : fallback;
  }
  function wait(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  function buildBlock(studentId) {
    var P = S();
    var st = { items: [], busy: false, drafting: false, draftingAvailable: true, expanded: false, drawn: false };

    var section = el('section', 'rep-section sp-block');
    var head = el('div', 'sp-head');
    var title = head.appendChild(el('h3', 'sp-title'));
    var expand = button('s-action-btn secondary sp-expand hidden', '', function () {
      st.expanded = !st.expanded;
      paintExpand();
      syncHitRects();
    });
    expand.setAttribute('aria-expanded', 'false');
    head.appendChild(expand);
    section.appendChild(head);

    var emptyNote = el('p', 's-note sp-empty hidden');
    section.appendChild(emptyNote);

    var intake = el('div', 'sp-intake hidden');
    var ask = intake.appendChild(el('p', 'sp-ask'));
    var description = el('textarea', 's-textarea sp-intake-text');
    description.rows = 4;
    description.maxLength = P.MAX_DESCRIPTION;
    intake.appendChild(description);
    var askHint = intake.appendChild(el('p', 's-note sp-intake-hint'));
    var intakeRow = el('div', 'sp-intake-row');
    var draftGo = button('s-action-btn sp-intake-go', '', function () { startDraft(); });
    intakeRow.appendChild(draftGo);
    intake.appendChild(intakeRow);
    var proposal = el('div', 'sp-proposal hidden');
    intake.appendChild(proposal);
    section.appendChild(intake);

    var list = el('ol', 'sp-list');
    section.appendChild(list);

    var addForm = el('form', 'sp-add');
    var addInput = el('input', 's-input sp-add-input');
    addInput.type = 'text';
    addInput.maxLength = P.MAX_TITLE;
    var addBtn = el('button', 's-action-btn sp-add-btn');
    addBtn.type = 'submit';
    addForm.appendChild(addInput);
    addForm.appendChild(addBtn);
    addForm.addEventListener('submit', function (e) {
      e.preventDefault();
      addTopic();
    });
    section.appendChild(addForm);

    var status = el('p', 's-note sp-status');
    status.setAttribute('role', 'status');
    section.appendChild(status);

    // The status line says a text of the message table (`key` with `vars`), so that it follows a
    // language switch; none empties it.
    function setStatus(key, isError, vars) {
      HOST.say(status, key, vars);
      status.classList.toggle('error', !!isError && !!key);
    }
    function showError(key) {
      setStatus(key, true);
    }
    function fireChanged() {
      window.dispatchEvent(new CustomEvent(CHANGED, { detail: { studentId: studentId } }));
    }

    function paintExpand() {
      list.classList.toggle('expanded', st.expanded);
      expand.textContent = tr(st.expanded ? 'spCollapse' : 'spExpand');
      expand.setAttribute('aria-expanded', st.expanded ? 'true' : 'false');
    }

    // The block's own words, in the interface language of the moment.
    function paintWords() {
      title.textContent = tr('spTitle');
      paintExpand();
      emptyNote.textContent = tr('spEmpty');
      ask.textContent = tr('spAsk');
      description.placeholder = tr('spAskPh');
      description.setAttribute('aria-label', tr('spAsk'));
      askHint.textContent = tr('spAskHint');
      draftGo.textContent = tr('spDraftGo');
      addInput.placeholder = tr('spAddPh');
      addInput.setAttribute('aria-label', tr('spAddPh'));
      addBtn.textContent = tr('spAdd');
      if (paintProposal) paintProposal();
    }

    function sortedItems() {
      return P.sortItems(st.items).filter(function (item) { return isRecord(item); });
    }

    function statusOf(item) {
      return P.STATUSES.indexOf(item.status) >= 0 ? item.status : 'planned';
    }

    function itemRow(item, index, count) {
      var title = window.KAVRO_I18N.textOf(item.title);
      var itemStatus = statusOf(item);
      var row = el('li', 'sp-item sp-' + itemStatus);
      var main = el('div', 'sp-item-main');
      var titleNode = el('span', 'sp-item-title', title);
      titleNode.title = title;
      main.appendChild(titleNode);
      if (itemStatus === 'done') {
        var date = P.doneDateText(item.doneAt, dateLocale());
        if (date !== '') main.appendChild(el('span', 'sp-item-date', tr('spDoneOn', { date: date })));
      }
      row.appendChild(main);

      var picker = el('select', 's-select sp-status-select');
      picker.setAttribute('aria-label', tr('spStatusLabel', { title: title }));
      P.STATUSES.forEach(function (value) {
        var option = el('option', '', tr(P.statusKey(value)));
        option.value = value;
        picker.appendChild(option);
      });
      picker.value = itemStatus;
      picker.addEventListener('change', function () {
        var chosen = picker.value;
        var sent = mutate('PATCH', P.itemPath(studentId, item.id), { status: chosen });
        if (!sent) {
          picker.value = itemStatus;
          return;
        }
        sent.then(function (ok) {
          if (!ok) picker.value = itemStatus;
        });
      });
      row.appendChild(picker);

      var moves = el('div', 'sp-move');
      [[-1, '↑', 'spMoveUp', index === 0], [1, '↓', 'spMoveDown', index === count - 1]].forEach(function (m) {
        var b = button('sp-move-btn', m[1], function () { moveTopic(item.id, m[0]); });
        var label = tr(m[2], { title: title });
        b.title = label;
        b.setAttribute('aria-label', label);
        b.disabled = m[3];
        moves.appendChild(b);
      });
      row.appendChild(moves);
      return row;
    }

    function draw() {
      st.drawn = true;
      var items = sortedItems();
      var empty = items.length === 0;
      intake.classList.toggle('hidden', !(empty && st.draftingAvailable));
      emptyNote.classList.toggle('hidden', !(empty && !st.draftingAvailable));
      expand.classList.toggle('hidden', items.length <= 4);
      paintExpand();
      list.textContent = '';
      items.forEach(function (item, i) { list.appendChild(itemRow(item, i, items.length)); });
      syncHitRects();
    }

    function takeItems(reply) {
      if (!isRecord(reply) || !Array.isArray(reply.items)) return false;
      st.items = reply.items;
      draw();
      return true;
    }

    // Loads the plan; answers the key of its failure, or null.
    function load() {
      setStatus('repLoading');
      return request('GET', P.planPath(studentId)).then(function (reply) {
        st.items = isRecord(reply) && Array.isArray(reply.items) ? reply.items : [];
        setStatus('');
        draw();
        return null;
      }, function (failure) {
        var key = keyOf(failure, 'spErrGeneric');
        showError(key);
        return key;
      });
    }

    function setBusy(busy) {
      st.busy = busy;
      section.classList.toggle('busy', busy);
    }

    // One change at a time: null when refused because another runs; else a promise of whether it
    // succeeded.
    function mutate(method, path, body) {
      if (st.busy) return null;
      setBusy(true);
      setStatus('');
      return request(method, path, body).then(function (reply) {
        setBusy(false);
        if (takeItems(reply)) fireChanged();
        return true;
      }, function (failure) {
        setBusy(false);
        showError(keyOf(failure, 'spErrGeneric'));
        return false;
      });
    }

    function addTopic() {
      var title = P.cleanTitle(addInput.value);
      if (title === '') {
        addInput.focus();
        return;
      }
      var sent = mutate('POST', P.planPath(studentId), { title: title });
      if (!sent) return;
      addBtn.disabled = true;
      sent.then(function (ok) {
        addBtn.disabled = false;
        if (!ok) return;
        addInput.value = '';
        addInput.focus();
      });
    }

    function moveTopic(itemId, delta) {
      var ids = P.moveId(st.items, itemId, delta);
      if (ids) mutate('PUT', P.orderPath(studentId), { ids: ids });
    }

    // ---------- Draft from a description ----------

    function setDrafting(on) {
      st.drafting = on;
      draftGo.disabled = on;
      description.disabled = on;
    }

    // Looks at a queued or running draft every DRAFT_POLL_MS until it ends, the block leaves the page
    // or DRAFT_GIVE_UP_MS have passed since it was started; the server's draft is left to run.
    function follow(draft, draftId, startedAt) {
      var running = isRecord(draft) && (draft.status === 'queued' || draft.status === 'running');
      if (!running) return Promise.resolve(draft);
      var gaveUp = function () {
        return !section.isConnected || Date.now() - startedAt > P.DRAFT_GIVE_UP_MS;
      };
      if (gaveUp() || draftId === '') return Promise.resolve({ status: 'failed', errorCode: 'timeout' });
      return wait(P.DRAFT_POLL_MS).then(function () {
        if (gaveUp()) return { status: 'failed', errorCode: 'timeout' };
        return request('GET', P.draftItemPath(studentId, draftId)).then(function (next) {
          return follow(next, draftId, startedAt);
        });
      });
    }

    function startDraft() {
      if (st.drafting) return;
      if (!P.descriptionOk(description.value)) {
        setStatus('spAskShort', true, { n: P.MIN_DESCRIPTION });
        description.focus();
        return;
      }
      setDrafting(true);
      hideProposal();
      setStatus('spDrafting');
      request('POST', P.draftPath(studentId), { description: P.cleanDescription(description.value) })
        .then(function (draft) {
          var draftId = isRecord(draft) && draft.id !== undefined && draft.id !== null ? String(draft.id) : '';
          return follow(draft, draftId, Date.now());
        })
        .then(function (draft) {
          var topics = isRecord(draft) && draft.status === 'done' && Array.isArray(draft.topics)
            ? draft.topics.map(P.cleanTitle).filter(function (t) { return t !== ''; })
            : [];
          if (!isRecord(draft) || draft.status !== 'done') showError(P.draftFailKey(isRecord(draft) ? draft.errorCode : undefined));
          else if (topics.length === 0) showError('spDraftNoTopics');
          else {
            setStatus('');
            showProposal(topics);
          }
        }, function (failure) {
          var key = keyOf(failure, 'spDraftFailed');
          if (key === 'spErrDraftOff') {
            setStatus('');
            st.draftingAvailable = false;
            draw();
          } else {
            showError(key);
          }
        })
        .then(function () { setDrafting(false); });
    }

    // The proposal's own words, while it shows.
    var paintProposal = null;

    function hideProposal() {
      paintProposal = null;
      proposal.textContent = '';
      proposal.classList.add('hidden');
      syncHitRects();
    }

    function showProposal(topics) {
      proposal.textContent = '';
      var proposalTitle = proposal.appendChild(el('p', 'sp-proposal-title'));
      var ticks = topics.map(function (topic) {
        var row = el('label', 'sp-proposal-row');
        var tick = el('input');
        tick.type = 'checkbox';
        tick.checked = true;
        row.appendChild(tick);
        row.appendChild(el('span', 'sp-proposal-text', topic));
        proposal.appendChild(row);
        return tick;
      });
      var actions = el('div', 'sp-proposal-actions');
      var add = button('s-action-btn sp-proposal-add', '', function () {
        addProposal(topics, ticks, add);
      });
      actions.appendChild(add);
      var redo = actions.appendChild(button('s-action-btn secondary sp-proposal-redo', '', function () {
        hideProposal();
        description.focus();
      }));
      proposal.appendChild(actions);
      paintProposal = function () {
        proposalTitle.textContent = tr('spProposalTitle');
        add.textContent = tr('spProposalAdd');
        redo.textContent = tr('spProposalRedo');
      };
      paintProposal();
      proposal.classList.remove('hidden');
      syncHitRects();
    }

    function addProposal(topics, ticks, add) {
      if (st.busy) return;
      var titles = P.pickTitles(topics, ticks.map(function (t) { return t.checked; }), []);
      if (titles.length === 0) return;
      add.disabled = true;
      setBusy(true);
      setStatus('spProposalAdding');
      var failKey = null;
      var chain = Promise.resolve();
      titles.forEach(function (title) {
        chain = chain.then(function () {
          if (failKey) return null;
          return request('POST', P.planPath(studentId), { title: title }).then(null, function (failure) {
            failKey = keyOf(failure, 'spErrGeneric');
          });
        });
      });
      chain.then(function () {
        setBusy(false);
        return load();
      }).then(function () {
        fireChanged();
        if (failKey) showError(failKey);
      });
    }

    paintWords();
    // At a language switch: the words again, and the topics with their status names and dates.
    function relabel() {
      paintWords();
      if (st.drawn) draw();
    }

    return { section: section, load: load, relabel: relabel };
  }

  // Each block by its section.
  var blocksBySection = new WeakMap();
  // A block that its view keeps through a repaint in another language takes the new one in place:
  // what the tutor types there stays, with its focus and caret.
  function relabel(section) {
    var block = blocksBySection.get(section);
    if (block) block.relabel();
  }

  // Appends a new plan block for the student to `pane` and starts loading the plan; answers the block,
  // or nothing when there is no pane, no student or no signed-in tutor.
  function render(pane, studentId) {
    if (!pane || typeof pane.appendChild !== 'function') return undefined;
    if (studentId === undefined || studentId === null || text(studentId) === '') return undefined;
    if (!S() || typeof HOST.isSignedIn !== 'function' || !HOST.isSignedIn()) return undefined;
    var block = buildBlock(studentId);
    pane.appendChild(block.section);
    blocksBySection.set(block.section, block);
    block.load();
    syncHitRects();
    return block.section;
  }

  window.KAVRO_STUDY_PLAN_UI = Object.freeze({ render: render, relabel: relabel, CHANGED: CHANGED });
})();
