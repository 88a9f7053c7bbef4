/* The generations of a student in the lesson context: the block that orders lesson plans, homework and
   checks, lists the student's generations and follows the running ones; the composer of one request
   with its topic tags, attached files and voice notes; and the settings window's bot section.
   Attachments never travel in the page's JSON traffic: each file is handed to the native side as raw
   bytes at once and named by its stage id afterwards. Server and user text goes in as text. */
(function () {
  'use strict';
  var HOST = window.KAVRO_HOST;
  var STATE = window.KAVRO_GENERATIONS_STATE;
  if (!HOST || !STATE) return;

  // The bot-link section is switched off in this build.
  var BOTS_ENABLED = false;
  var POLL_MS = 5000;
  var TOAST_MS = 3500;
  var PLAN_CHANGED = 'kavro:study-plan-changed';

  var el = HOST.el;
  var tr = HOST.tr;
  function noop() {}

  var errorText = HOST.errorText;
  // Server text as the pages show it: a blank text or a value of another kind is none.
  var textOf = window.KAVRO_I18N.textOf;

  function button(className, text, onPress) {
    var b = el('button', className, text);
    b.type = 'button';
    b.addEventListener('click', onPress);
    return b;
  }

  // The generations relay: the body of a 2xx reply; otherwise an error with the reply's status and
  // body whose code is the body's `detail` when that is a text. A failure of the command passes through.
  function api(method, path, body) {
    return HOST.invoke('generations_api', { method: method, path: path, body: body === undefined ? null : body })
      .then(function (reply) {
        var status = reply ? Number(reply.status) : NaN;
        if (status >= 200 && status <= 299) return reply.body;
        var data = reply ? reply.body : null;
        var detail = data !== null && typeof data === 'object' ? data.detail : undefined;
        var err = new Error(typeof detail === 'string' ? detail : 'HTTP ' + (reply ? reply.status : ''));
        err.status = status;
        err.body = data;
        if (typeof detail === 'string') err.code = detail;
        throw err;
      });
  }

  function errKey(e) {
    var code = e && typeof e === 'object' && typeof e.code === 'string' ? e.code : errorText(e);
    return STATE.errorKey(code);
  }

  // ---------- Staging ----------

  var stageCounter = 0;
  function newStageId() {
    stageCounter += 1;
    return 'st' + Date.now().toString(36) + stageCounter.toString(36);
  }

  // The one command with a raw byte body goes through the shell's own API, which carries headers.
  function stageBytes(id, name, mime, bytes) {
    var shell = window.__KAVRO_SHELL__;
    if (!shell || typeof shell.invoke !== 'function') return Promise.reject(new Error('raw_body_unavailable'));
    try {
      return Promise.resolve(shell.invoke('generation_stage_file', bytes, {
        headers: {
          'x-stage-id': id,
          'x-file-name': encodeURIComponent(name || 'file'),
          'x-file-mime': mime || 'application/octet-stream',
        },
      }));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function dropStaged(ids) {
    if (ids.length === 0) return;
    HOST.invoke('generation_drop_staged', { ids: ids }).catch(noop);
  }

  function bytesOf(source) {
    if (source && typeof source.arrayBuffer === 'function') return source.arrayBuffer();
    return Promise.reject(new Error('unreadable_file'));
  }

  // ---------- Composers that leave the page ----------

  // Composers in the page. One that is taken out without being closed (another composer in its slot,
  // a repaint of the pane, a dashboard reload) is disposed as soon as its removal is seen, so that its
  // microphone stops and its staged files stop counting against the native side's total.
  var liveComposers = [];
  var removalWatch = null;

  function sweepComposers() {
    liveComposers.slice().forEach(function (c) {
      if (!c.el.isConnected) c.dispose();
    });
    if (liveComposers.length === 0 && removalWatch) {
      removalWatch.disconnect();
      removalWatch = null;
    }
  }
  function trackComposer(c) {
    liveComposers.push(c);
    if (!removalWatch && typeof MutationObserver === 'function' && document.body) {
      removalWatch = new MutationObserver(sweepComposers);
      removalWatch.observe(document.body, { childList: true, subtree: true });
    }
  }
  function untrackComposer(c) {
    var i = liveComposers.indexOf(c);
    if (i >= 0) liveComposers.splice(i, 1);
  }

  // A sign-out closes every composer: its files belong to the account that staged them.
  HOST.onAccountChange(function () {
    if (!HOST.isSignedIn()) liveComposers.slice().forEach(function (c) { c.close(); });
  });

  // ---------- Topic tags ----------

  function createTopicPicker(studentId, kind, lessonId) {
    var box = el('div', 'gen-topics hidden');
    var groups = [];
    var selected = [];
    var round = 0;
    var disposed = false;
    var plan = window.KAVRO_STUDY_PLAN_UI;
    var changedEvent = plan && typeof plan.CHANGED === 'string' ? plan.CHANGED : PLAN_CHANGED;

    function draw() {
      box.textContent = '';
      box.classList.toggle('hidden', groups.length === 0);
      groups.forEach(function (g) {
        var block = el('div', 'gen-topic-group');
        var label = el('div', 'gen-topic-label', tr(g.labelKey));
        var row = el('div', 'gen-topic-tags');
        row.setAttribute('role', 'group');
        row.setAttribute('aria-label', tr(g.labelKey));
        g.items.forEach(function (item) {
          var on = selected.indexOf(item.id) >= 0;
          var tag = button('gen-topic' + (on ? ' on' : ''), item.title, function () {
            selected = STATE.toggleTopic(selected, item.id);
            draw();
          });
          tag.title = item.title;
          tag.setAttribute('aria-pressed', on ? 'true' : 'false');
          row.appendChild(tag);
        });
        block.appendChild(label);
        block.appendChild(row);
        box.appendChild(block);
      });
      HOST.scheduleHitRectsSync();
    }

    // Only the newest load counts; a failed one leaves the tags as they were.
    function load() {
      var path = STATE.topicsPath(studentId, kind, lessonId);
      if (!path) return;
      var mine = ++round;
      HOST.relayApi('GET', path).then(function (reply) {
        if (disposed || mine !== round) return;
        groups = STATE.topicGroups(kind, reply);
        selected = STATE.keepOffered(selected, groups);
        draw();
      }, noop);
    }

    function onPlanChanged(e) {
      if (disposed) return;
      if (!box.isConnected) {
        dispose();
        return;
      }
      var detail = e && e.detail;
      if (kind === 'plan' && detail && String(detail.studentId) === String(studentId)) load();
    }

    function dispose() {
      if (disposed) return;
      disposed = true;
      round += 1;
      window.removeEventListener(changedEvent, onPlanChanged);
    }

    window.addEventListener(changedEvent, onPlanChanged);
    load();
    return {
      el: box,
      relabel: draw,
      count: function () { return selected.length; },
      ids: function () { return selected.slice(); },
      dispose: dispose,
    };
  }

  // ---------- Composer ----------

  // The recorder type of voice notes: the first of ours that this web view can record, '' when it
  // cannot tell, null when it records none of them (its voice button then stays hidden).
  var VOICE_TYPES = ['audio/webm', 'audio/ogg', 'audio/mp4'];
  function recorderType() {
    var Recorder = window.MediaRecorder;
    if (typeof Recorder !== 'function') return null;
    if (typeof Recorder.isTypeSupported !== 'function') return '';
    for (var i = 0; i < VOICE_TYPES.length; i++) {
      try {
        if (Recorder.isTypeSupported(VOICE_TYPES[i])) return VOICE_TYPES[i];
      } catch (e) {
        // Not a type this recorder knows.
      }
    }
    return null;
  }

  function canRecord() {
    return !!navigator.mediaDevices && typeof navigator.mediaDevices.getUserMedia === 'function' &&
      recorderType() !== null;
  }

  function stopTracks(stream) {
    if (!stream || typeof stream.getTracks !== 'function') return;
    stream.getTracks().forEach(function (t) {
      try {
        t.stop();
      } catch (e) {
        // A track that is already gone.
      }
    });
  }

  // ctx: {studentId, kind, parent (the generation refined, or null), topicsEl, topicCount(), topicIds(),
  // onDone(generation), onDispose()}. The caller puts `el` into the page at once.
  function buildComposer(ctx) {
    var parent = ctx.parent || null;
    var refine = !!parent;
    var kind = STATE.KINDS.indexOf(ctx.kind) >= 0 ? ctx.kind : 'plan';
    var draft = STATE.createDraft();
    var staging = []; // entries whose bytes are on their way to the native side
    var key = STATE.newKey();
    var busy = false;
    var disposed = false;
    var voiceCount = 0;
    var recording = null;
    var opening = false;

    var root = el('div', 'gen-composer');
    var heading = root.appendChild(el('div', 'gen-composer-title'));
    var hint = root.appendChild(el('div', 's-note gen-composer-hint'));
    if (!refine && ctx.topicsEl) root.appendChild(ctx.topicsEl);

    var area = null;
    if (refine || kind !== 'check') {
      area = el('textarea', 's-textarea gen-text');
      area.rows = 3;
      area.maxLength = 4000;
      area.addEventListener('input', function () { draft.text = area.value; });
      root.appendChild(area);
    }
    var attachNote = !refine && kind !== 'check' ? root.appendChild(el('div', 's-note gen-attach-note')) : null;

    var picker = el('input', 'hidden');
    picker.type = 'file';
    picker.multiple = true;
    picker.accept = 'image/*,application/pdf,audio/*';
    picker.addEventListener('change', function () {
      var picked = Array.prototype.slice.call(picker.files || []);
      picker.value = '';
      addIncoming(picked);
    });
    root.appendChild(picker);

    var chips = el('div', 'gen-chips');
    root.appendChild(chips);
    var conspectNote = el('div', 's-note gen-conspect');
    var previewErr = el('div', 's-note gen-preview-err error hidden');
    root.appendChild(conspectNote);
    root.appendChild(previewErr);

    var tools = el('div', 's-inline-actions gen-actions');
    var attachBtn = tools.appendChild(button('s-action-btn secondary gen-attach-btn', '', function () {
      if (!disposed) picker.click();
    }));
    var voiceBtn = null;
    if (refine || kind !== 'check') {
      voiceBtn = button('s-action-btn secondary gen-voice-btn', '', onVoice);
      voiceBtn.classList.toggle('hidden', !canRecord());
      tools.appendChild(voiceBtn);
    }
    root.appendChild(tools);

    var runRow = el('div', 's-inline-actions gen-actions gen-run-row');
    var runBtn = button('s-action-btn gen-run-btn', '', run);
    runRow.appendChild(runBtn);
    var cancelBtn = runRow.appendChild(button('s-action-btn secondary gen-cancel-btn', '', close));
    root.appendChild(runRow);
    var status = el('div', 's-inline-status gen-status');
    status.setAttribute('role', 'status');
    root.appendChild(status);
    // What the status line says now: a message key or a function of the language of the moment, so
    // that it follows a language switch; '' empties it.
    var statusWords = '';
    function say(words, isError) {
      statusWords = words || '';
      HOST.say(status, statusWords);
      status.classList.toggle('error', !!isError && !!statusWords);
    }

    // The composer's own words in the interface language of the moment (its status line and notes
    // follow by themselves).
    function paintWords() {
      var name = tr(STATE.kindKey(kind));
      var title = refine ? tr('genRefineTitle', { kind: name }) : name;
      heading.textContent = title;
      hint.textContent = tr(refine ? 'genRefineHint' : 'genHint_' + kind);
      if (area) {
        area.placeholder = tr(refine ? 'genRefinePh' : kind === 'homework' ? 'genTextPh_homework' : 'genTextPh');
        area.setAttribute('aria-label', title);
      }
      if (attachNote) attachNote.textContent = tr('genAttachNote_' + kind);
      picker.setAttribute('aria-label', tr('genAttach'));
      attachBtn.textContent = tr('genAttach');
      drawVoiceButton();
      runBtn.textContent = tr(refine ? 'genRunRefine' : 'genRun');
      cancelBtn.textContent = tr('genCancel');
    }

    function drawChips() {
      chips.textContent = '';
      draft.files.forEach(function (file) {
        var chip = el('span', 'gen-chip');
        var name = el('span', 'gen-chip-name', file.name);
        name.title = file.name;
        chip.appendChild(name);
        var x = button('gen-chip-x', '×', function () {
          dropStaged([file.id]);
          draft = STATE.removeFile(draft, file.id);
          drawChips();
        });
        x.title = tr('genRemoveFile');
        x.setAttribute('aria-label', tr('genRemoveFile') + ': ' + file.name);
        chip.appendChild(x);
        chips.appendChild(chip);
      });
      if (draft.files.length > 0) {
        chips.appendChild(el('span', 's-note gen-count', tr('genFilesCount', { n: draft.files.length, max: STATE.MAX_FILES })));
      }
      HOST.scheduleHitRectsSync();
    }

    function removeStaging(entry) {
      var i = staging.indexOf(entry);
      if (i >= 0) staging.splice(i, 1);
    }

    // The bytes are read whole, handed over and let go: the page keeps no copy of a staged file.
    function stageOne(entry, source) {
      if (disposed) {
        removeStaging(entry);
        return Promise.resolve('');
      }
      return bytesOf(source).then(function (bytes) {
        if (disposed) throw new Error('disposed');
        return stageBytes(entry.id, entry.name, entry.mime, bytes);
      }).then(function () {
        removeStaging(entry);
        // An answer that comes after the composer left the page: nothing may keep the file staged.
        if (disposed) {
          dropStaged([entry.id]);
          return '';
        }
        draft.files.push(entry);
        drawChips();
        return '';
      }, function (e) {
        removeStaging(entry);
        if (disposed) return '';
        var key = STATE.errorKey(errorText(e));
        say(key, true);
        return key;
      });
    }

    function addIncoming(sources) {
      if (disposed) return Promise.resolve();
      var view = { text: draft.text, files: draft.files.concat(staging) };
      var limit = false;
      var tooLarge = [];
      var unsupported = [];
      var accepted = [];
      sources.forEach(function (source) {
        var r = STATE.addFiles(view, [source]);
        limit = limit || r.limit;
        tooLarge = tooLarge.concat(r.tooLarge);
        unsupported = unsupported.concat(r.unsupported);
        if (r.draft.files.length > view.files.length) {
          var entry = r.draft.files[r.draft.files.length - 1];
          entry.id = newStageId();
          accepted.push({ entry: entry, source: source });
        }
        view = r.draft;
      });
      accepted.forEach(function (a) { staging.push(a.entry); });
      var failure = '';
      var chain = Promise.resolve();
      accepted.forEach(function (a) {
        chain = chain.then(function () {
          return stageOne(a.entry, a.source).then(function (message) { if (message) failure = message; });
        });
      });
      return chain.then(function () {
        if (disposed) return;
        // Each note: its key and the names of the files it is about.
        var notes = [];
        if (limit) notes.push(['genErrLimit', []]);
        if (tooLarge.length > 0) notes.push(['genErrTooLarge', tooLarge]);
        if (unsupported.length > 0) notes.push(['genErrUnsupported', unsupported]);
        if (notes.length > 0) {
          say(function () {
            return notes.map(function (n) { return tr(n[0]) + (n[1].length > 0 ? ': ' + n[1].join(', ') : ''); }).join(' ');
          }, true);
        } else if (!failure) {
          say('', false);
        }
      });
    }

    // ---- Voice notes ----

    function drawVoiceButton() {
      if (!voiceBtn) return;
      voiceBtn.textContent = tr(recording ? 'genVoiceStop' : 'genVoice');
      voiceBtn.classList.toggle('rec', !!recording);
    }

    function onVoice() {
      if (disposed || opening) return;
      if (recording) {
        stopVoice(true);
        return;
      }
      if (draft.files.length + staging.length >= STATE.MAX_FILES) {
        say('genErrLimit', true);
        return;
      }
      var telemetry = HOST.getTelemetry();
      if (telemetry && telemetry.active === true) {
        say('genVoiceBusy', true);
        return;
      }
      opening = true;
      var denied = function (stream) {
        opening = false;
        stopTracks(stream);
        if (!disposed) say('genVoiceDenied', true);
      };
      var asked;
      try {
        asked = navigator.mediaDevices.getUserMedia({ audio: true, video: false });
      } catch (e) {
        denied(null);
        return;
      }
      Promise.resolve(asked).then(function (stream) {
        opening = false;
        if (disposed) {
          stopTracks(stream);
          return;
        }
        var recorder;
        var type = recorderType();
        try {
          recorder = type ? new window.MediaRecorder(stream, { mimeType: type }) : new window.MediaRecorder(stream);
        } catch (e) {
          denied(stream);
          return;
        }
        var rec = { stream: stream, recorder: recorder, chunks: [], keep: true };
        recorder.addEventListener('dataavailable', function (e) {
          if (e.data && e.data.size > 0) rec.chunks.push(e.data);
        });
        recorder.addEventListener('stop', function () { finishVoice(rec); });
        try {
          recorder.start();
        } catch (e) {
          denied(stream);
          return;
        }
        recording = rec;
        drawVoiceButton();
        say('genVoiceRec', false);
      }, function () { denied(null); });
    }

    // keep false: the recording is thrown away (the composer closes or leaves the page).
    function stopVoice(keep) {
      var rec = recording;
      if (!rec) return;
      recording = null;
      rec.keep = keep;
      try {
        if (rec.recorder.state !== 'inactive') rec.recorder.stop();
      } catch (e) {
        // The recorder ended by itself; its stop event has run or will run.
      }
      stopTracks(rec.stream);
      drawVoiceButton();
      if (!keep) rec.chunks = [];
    }

    function finishVoice(rec) {
      stopTracks(rec.stream);
      if (!rec.keep || disposed || rec.chunks.length === 0) return;
      if (statusWords === 'genVoiceRec') say('', false);
      var type = STATE.voiceFile(rec.recorder.mimeType);
      voiceCount += 1;
      var name = tr('genVoiceName', { n: voiceCount }) + '.' + type.ext;
      var file = new File(rec.chunks, name, { type: type.mime });
      rec.chunks = [];
      addIncoming([file]);
    }

    // ---- Run ----

    function run() {
      if (disposed || busy) return;
      if (recording) {
        say('genVoiceFinish', true);
        return;
      }
      var refusal = STATE.validateRun(draft, {
        topicCount: !refine && ctx.topicCount ? ctx.topicCount() : 0,
        requireFiles: !refine && kind === 'check',
      });
      if (refusal) {
        say(refusal, true);
        return;
      }
      busy = true;
      runBtn.disabled = true;
      say('genSending', false);
      var args = {
        kind: refine ? null : kind,
        studentId: refine ? null : String(ctx.studentId),
        parentId: refine ? String(parent.id) : null,
        text: area ? area.value : '',
        stageIds: draft.files.map(function (f) { return f.id; }),
        idempotencyKey: key,
        topicIds: !refine && ctx.topicIds ? ctx.topicIds() : [],
      };
      HOST.invoke('generation_submit', args).then(function (reply) {
        var code = reply ? Number(reply.status) : NaN;
        if (code >= 200 && code <= 299) {
          close();
          if (typeof ctx.onDone === 'function') ctx.onDone(reply.body);
          return;
        }
        var body = reply ? reply.body : null;
        var detail = body !== null && typeof body === 'object' ? body.detail : undefined;
        if (!disposed) say(STATE.errorKey(typeof detail === 'string' ? detail : ''), true);
      }, function () {
        if (!disposed) say('genErrGeneric', true);
      }).then(function () {
        busy = false;
        runBtn.disabled = false;
      });
    }

    // ---- Preview ----

    function loadPreview() {
      HOST.say(conspectNote, 'repLoading');
      api('GET', STATE.previewPath(ctx.studentId, refine)).then(function (reply) {
        if (disposed) return;
        var line = reply && typeof reply === 'object' ? STATE.conspectLine(reply.conspect) : null;
        HOST.say(conspectNote, function () {
          if (refine) return tr('genRefineContext');
          if (line) return tr('genConspectUsed', { title: line.title || '—', date: line.date });
          return tr('genConspectNone');
        });
        HOST.scheduleHitRectsSync();
      }, function (e) {
        if (disposed) return;
        HOST.say(conspectNote, '');
        HOST.say(previewErr, errKey(e));
        previewErr.classList.remove('hidden');
        HOST.scheduleHitRectsSync();
      });
    }

    // ---- Closing ----

    // Whatever took the composer away: the recording ends without its data, the staged files are
    // dropped, and the owner forgets its tag picker.
    function dispose() {
      if (disposed) return;
      disposed = true;
      untrackComposer(handle);
      stopVoice(false);
      var ids = draft.files.map(function (f) { return f.id; });
      draft = STATE.createDraft();
      dropStaged(ids);
      if (typeof ctx.onDispose === 'function') ctx.onDispose();
    }

    function close() {
      dispose();
      if (root.parentNode) root.parentNode.removeChild(root);
      HOST.scheduleHitRectsSync();
    }

    var handle = { el: root, close: close, dispose: dispose, relabel: function () {
      paintWords();
      drawChips();
    } };
    trackComposer(handle);
    paintWords();
    drawChips();
    loadPreview();
    return handle;
  }

  // ---------- Generations block ----------

  function dateText(value) {
    var raw = textOf(value);
    try {
      var I18N = window.KAVRO_I18N;
      var locale = I18N ? I18N.dateLocale(HOST.lang()) : undefined;
      return new Intl.DateTimeFormat(locale, {
        day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit',
      }).format(new Date(raw));
    } catch (e) {
      return raw.slice(0, 16).replace('T', ' ');
    }
  }

  // What a file's download asks for; a button drawn again for it rests while it runs.
  function downloadArgs(record, file) {
    return {
      generationId: String(record.id),
      role: String(file.role),
      filename: typeof file.filename === 'string' ? file.filename : null,
    };
  }

  function downloadPdf(btn, record, file) {
    HOST.runDownload(btn, function () {
      return HOST.invoke('generation_download_pdf', downloadArgs(record, file)).then(function (path) {
        HOST.showToast(tr('dashPdfSaved') + ' (' + errorText(path) + ')', TOAST_MS);
      }, function () {
        HOST.showBanner(tr('dashPdfErr'));
      });
    });
  }

  // Each block's relabelling by its section.
  var relabelBySection = new WeakMap();
  // A block that the pane keeps through its repaint in another language takes the new one in place:
  // an open request keeps its text, focus, caret, tags and files.
  function relabel(section) {
    var paint = relabelBySection.get(section);
    if (paint) paint();
  }

  function renderForStudent(pane, studentId, opts) {
    if (!pane || studentId === undefined || studentId === null || String(studentId) === '' || !HOST.isSignedIn()) return;
    var lessonId = opts && opts.lessonId ? opts.lessonId : null;
    var records = [];
    var timer = null;
    var picker = null;
    var composer = null;

    var section = el('section', 'rep-section gen-block');
    // The block's own words: each node with its message key, painted again at a language switch.
    var words = [];
    var worded = function (node, key) {
      words.push([node, key]);
      return node;
    };
    section.appendChild(worded(el('h3', null), 'genSectionTitle'));

    var before = el('div', 'gen-when');
    before.appendChild(worded(el('div', 'gen-when-label'), 'genBefore'));
    var planRow = el('div', 'gen-kind-row');
    planRow.appendChild(worded(button('s-action-btn secondary gen-kind-btn', '', function () { openComposer('plan', null); }), 'genPlan'));
    planRow.appendChild(worded(el('span', 'gen-kind-note'), 'genPlanBlurb'));
    before.appendChild(planRow);
    section.appendChild(before);

    var after = el('div', 'gen-when');
    after.appendChild(worded(el('div', 'gen-when-label'), 'genAfter'));
    var kinds = el('div', 's-inline-actions gen-kinds');
    kinds.appendChild(worded(button('s-action-btn secondary gen-kind-btn', '', function () { openComposer('homework', null); }), 'genHomework'));
    kinds.appendChild(worded(button('s-action-btn secondary gen-kind-btn', '', function () { openComposer('check', null); }), 'genCheck'));
    after.appendChild(kinds);
    section.appendChild(after);

    var slot = el('div', 'gen-composer-slot');
    section.appendChild(slot);
    section.appendChild(worded(el('h3', 'gen-results-title'), 'genResultsTitle'));
    var list = el('div', 'gen-results');
    section.appendChild(list);
    var paintWords = function () {
      words.forEach(function (w) { w[0].textContent = tr(w[1]); });
    };
    paintWords();
    pane.appendChild(section);
    var listed = false;
    relabelBySection.set(section, function () {
      paintWords();
      if (listed) drawList();
      if (picker) picker.relabel();
      if (composer) composer.relabel();
    });

    function alive() {
      return section.isConnected;
    }

    function openComposer(kind, parent) {
      if (picker) picker.dispose();
      picker = null;
      if (composer) composer.close();
      var own = !parent && STATE.hasTopics(kind) ? createTopicPicker(studentId, kind, lessonId) : null;
      picker = own;
      slot.textContent = '';
      var made = buildComposer({
        studentId: studentId,
        kind: parent ? parent.kind : kind,
        parent: parent,
        topicsEl: own ? own.el : null,
        topicCount: function () { return own ? own.count() : 0; },
        topicIds: function () { return own ? own.ids() : []; },
        onDone: function (generation) {
          if (!alive() || !generation || typeof generation !== 'object') return;
          records = [generation].concat(records.filter(function (r) { return !r || r.id !== generation.id; }));
          drawList();
          schedulePoll();
        },
        onDispose: function () {
          if (own) own.dispose();
          if (picker === own) picker = null;
          if (composer === made) composer = null;
        },
      });
      composer = made;
      slot.appendChild(made.el);
      var first = made.el.querySelector('textarea');
      if (first) first.focus();
      HOST.scheduleHitRectsSync();
    }

    function resultRow(record) {
      var row = el('div', 'gen-result');
      var head = el('div', 'gen-result-head');
      var kindText = tr(STATE.kindKey(record.kind));
      if (record.parentGenerationId) kindText += ' · ' + tr('genRefined');
      head.appendChild(el('span', 'gen-result-kind', kindText));
      head.appendChild(el('span', 's-note gen-result-date', dateText(record.createdAt)));
      if (record.source && record.source !== 'desktop') head.appendChild(el('span', 's-note gen-result-bot', tr('genFromBot')));
      row.appendChild(head);
      if (record.status === 'done') {
        var files = el('div', 'gen-files');
        STATE.sortedFiles(record).forEach(function (file) {
          var key = 'genFile_' + file.role;
          var label = tr(key) !== key ? tr(key) : textOf(file.role);
          // A file without a role in words has no name to show, nor to ask for.
          if (label === '') return;
          var btn = button('dash-pdf-btn', label, function () {
            downloadPdf(btn, record, file);
          });
          if (textOf(file.filename) !== '') btn.title = textOf(file.filename);
          HOST.markDownload(btn, JSON.stringify(['generation', downloadArgs(record, file)]));
          files.appendChild(btn);
        });
        files.appendChild(button('s-action-btn secondary gen-refine-btn', tr('genRefine'), function () {
          openComposer(record.kind, record);
        }));
        row.appendChild(files);
      } else {
        var failed = record.status === 'failed' || record.status === 'refunded';
        var text = tr(STATE.statusKey(record));
        if (failed) text += ' ' + tr(STATE.errorKey(record.errorCode));
        row.appendChild(el('div', 's-note gen-result-status' + (failed ? ' error' : ''), text));
      }
      return row;
    }

    function drawList() {
      listed = true;
      list.textContent = '';
      if (records.length === 0) list.appendChild(el('div', 's-note gen-empty', tr('genNoResults')));
      records.forEach(function (record) {
        if (record && typeof record === 'object') list.appendChild(resultRow(record));
      });
      HOST.scheduleHitRectsSync();
    }

    // One timer per block; running records are fetched one after another while the block is shown.
    function schedulePoll() {
      clearTimeout(timer);
      timer = null;
      if (!records.some(STATE.isPending)) return;
      timer = setTimeout(function () {
        timer = null;
        if (!alive()) return;
        var chain = Promise.resolve();
        records.filter(STATE.isPending).forEach(function (record) {
          chain = chain.then(function () {
            if (!alive()) return undefined;
            return api('GET', STATE.itemPath(record.id)).then(function (fresh) {
              if (!fresh || typeof fresh !== 'object') return;
              records = records.map(function (r) { return r && r.id === record.id ? fresh : r; });
            }, noop);
          });
        });
        chain.then(function () {
          if (!alive()) return;
          drawList();
          schedulePoll();
        });
      }, POLL_MS);
    }

    HOST.say(list.appendChild(el('div', 's-note gen-loading')), 'repLoading');
    api('GET', STATE.listPath(studentId)).then(function (reply) {
      return reply && Array.isArray(reply.items) ? reply.items : [];
    }, function () {
      return [];
    }).then(function (items) {
      if (!alive()) return;
      records = items;
      drawList();
      schedulePoll();
    });
  }

  // ---------- Bots ----------

  // The settings window calls this whenever it opens. With the section switched off in this build (and
  // for a tutor who is not signed in) it stays empty and hidden, and no bot request is sent.
  function loadBots() {
    var box = document.getElementById('bots-box');
    if (!box) return;
    if (BOTS_ENABLED && HOST.isSignedIn()) return;
    box.textContent = '';
    box.classList.add('hidden');
    HOST.scheduleHitRectsSync();
  }

  window.KAVRO_GENERATIONS_UI = Object.freeze({ renderForStudent: renderForStudent, relabel: relabel, loadBots: loadBots });
})();
