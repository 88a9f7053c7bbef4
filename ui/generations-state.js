// @ts-check
/* Rules of generation requests and their results: file kinds and limits, the draft of a request, the
   topic tags, the checks before sending, error and status keys, paths and the order of result files.
   Pure: no elements, no native calls. */
(function (root) {
  'use strict';

  var I18N = typeof module === 'object' && module && module.exports ? require('./i18n.js') : root.KAVRO_I18N;

  var KINDS = Object.freeze(['plan', 'homework', 'check']);
  var MAX_FILES = 10;
  var MAX_FILE_BYTES = 20 * 1024 * 1024;
  var BOT_PLATFORMS = Object.freeze(['telegram', 'vk', 'max']);

  var IMAGE_EXT = ['jpg', 'jpeg', 'png', 'webp', 'heic', 'gif'];
  var VOICE_EXT = ['m4a', 'mp3', 'ogg', 'oga', 'opus', 'wav', 'webm', 'aac'];

  // The tag groups each kind offers, in the order they are shown.
  var TOPIC_GROUPS = Object.freeze({
    plan: Object.freeze([
      Object.freeze({ group: 'plan', labelKey: 'genTopicsPlan' }),
      Object.freeze({ group: 'errors', labelKey: 'genTopicsErrors' }),
    ]),
    homework: Object.freeze([Object.freeze({ group: 'lesson', labelKey: 'genTopicsLesson' })]),
  });

  var ERROR_KEYS = Object.freeze({
    attachments_limit: 'genErrLimit',
    generation_empty: 'genErrEmpty',
    attachment_too_large: 'genErrTooLarge',
    unsupported_attachment: 'genErrUnsupported',
    voice_unrecognized: 'genErrVoice',
    latex_failed: 'genErrLatex',
    model_failed: 'genErrModel',
    generations_disabled: 'genErrDisabled',
  });

  // Files of the tutor (the plan, the conditions, the check) come before the solutions.
  var LAST_ROLES = ['solutions'];

  function text(v) {
    return v === undefined || v === null ? '' : String(v);
  }
  // Server text that a page shows: a blank text or a value of another kind is none.
  var textOf = I18N.textOf;
  function isRecord(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }
  function own(map, key) {
    return Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
  }

  // "voice", "image", "document" or null (not a file the server takes).
  function classify(mime, name) {
    var type = text(mime).trim().toLowerCase();
    if (type.indexOf('audio/') === 0 || type === 'video/ogg') return 'voice';
    if (type.indexOf('image/') === 0) return 'image';
    if (type === 'application/pdf') return 'document';
    if (type !== '' && type !== 'application/octet-stream') return null;
    var lower = text(name).toLowerCase();
    var dot = lower.lastIndexOf('.');
    if (dot < 0) return null;
    var ext = lower.slice(dot + 1);
    if (IMAGE_EXT.indexOf(ext) >= 0) return 'image';
    if (ext === 'pdf') return 'document';
    if (VOICE_EXT.indexOf(ext) >= 0) return 'voice';
    return null;
  }

  function createDraft() {
    return { text: '', files: [] };
  }

  function filesOf(draft) {
    return draft && Array.isArray(draft.files) ? draft.files : [];
  }

  // The draft with the files it can take added after its own (which are never dropped); the rest are
  // named in `tooLarge` and `unsupported`, and `limit` tells that a file was skipped for the count.
  // An incoming file is {name, type or mime, size}; an accepted one becomes an entry without an id.
  function addFiles(draft, incoming) {
    var files = filesOf(draft).slice();
    /** @type {{draft: {text: string, files: object[]}, limit: boolean, tooLarge: string[], unsupported: string[]}} */
    var out = { draft: { text: draft ? text(draft.text) : '', files: files }, limit: false, tooLarge: [], unsupported: [] };
    (Array.isArray(incoming) ? incoming : []).forEach(function (file) {
      if (!file) return;
      var name = text(file.name);
      var mime = text(file.type !== undefined ? file.type : file.mime);
      var kind = classify(mime, name);
      var size = Number(file.size);
      if (!(size >= 0)) size = 0;
      if (!kind) out.unsupported.push(name);
      else if (size > MAX_FILE_BYTES) out.tooLarge.push(name);
      else if (files.length >= MAX_FILES) out.limit = true;
      else files.push({ id: null, name: name, mime: mime, size: size, kind: kind });
    });
    return out;
  }

  function removeFile(draft, id) {
    return { text: draft ? text(draft.text) : '', files: filesOf(draft).filter(function (f) { return f.id !== id; }) };
  }

  // null when the request may be sent, else the message key that says why not.
  function validateRun(draft, opts) {
    var o = opts || {};
    if (!draft) return 'genErrEmpty';
    var files = filesOf(draft);
    if (files.length > MAX_FILES) return 'genErrLimit';
    if (o.requireFiles && files.length === 0) return 'genErrNeedFiles';
    if (!o.allowEmpty && !(Number(o.topicCount) > 0) && text(draft.text).trim() === '' && files.length === 0) {
      return 'genErrEmpty';
    }
    return null;
  }

  function conspectLine(conspect) {
    if (!isRecord(conspect) || !conspect.conspectLessonId) return null;
    return { title: textOf(conspect.conspectTitle), date: textOf(conspect.conspectDate).slice(0, 10) };
  }

  function errorKey(code) {
    return own(ERROR_KEYS, text(code)) || 'genErrGeneric';
  }

  function kindKey(kind) {
    if (kind === 'homework') return 'genHomework';
    if (kind === 'check') return 'genCheck';
    return 'genPlan';
  }

  function previewPath(studentId, refine) {
    return '/api/v1/generations/preview?studentId=' + encodeURIComponent(text(studentId)) +
      '&refine=' + (refine ? 'true' : 'false');
  }

  function listPath(studentId) {
    return '/api/v1/generations?studentId=' + encodeURIComponent(text(studentId)) + '&limit=50';
  }

  function itemPath(id) {
    return '/api/v1/generations/' + encodeURIComponent(text(id));
  }

  // One key per composer: the server makes a request that reached it once only once.
  function newKey() {
    return 'desk-' + Date.now().toString(36) + '-' + Math.random().toString(36).slice(2, 10);
  }

  function hasTopics(kind) {
    return !!own(TOPIC_GROUPS, kind);
  }

  function topicsPath(studentId, kind, lessonId) {
    if (studentId === undefined || studentId === null || text(studentId) === '' || !hasTopics(kind)) return null;
    var path = '/api/v1/students/' + encodeURIComponent(text(studentId)) + '/generation-topics?kind=' + kind;
    if (kind === 'homework' && lessonId !== undefined && lessonId !== null && text(lessonId) !== '') {
      path += '&lessonId=' + encodeURIComponent(text(lessonId));
    }
    return path;
  }

  // The kind's groups in their fixed order: [{group, labelKey, items: [{id, title, status}]}], each id
  // once (the first group that offers it keeps it), empty groups left out.
  function topicGroups(kind, reply) {
    var table = own(TOPIC_GROUPS, kind);
    if (!table) return [];
    var byName = {};
    (isRecord(reply) && Array.isArray(reply.groups) ? reply.groups : []).forEach(function (g) {
      if (isRecord(g)) byName[text(g.group)] = g;
    });
    var taken = {};
    var out = [];
    table.forEach(function (def) {
      var g = own(byName, def.group);
      var items = [];
      (g && Array.isArray(g.items) ? g.items : []).forEach(function (item) {
        if (!isRecord(item)) return;
        var id = text(item.id);
        var title = textOf(item.title);
        if (id === '' || title === '' || own(taken, id)) return;
        taken[id] = true;
        items.push({ id: id, title: title, status: text(item.status) });
      });
      if (items.length > 0) out.push({ group: def.group, labelKey: def.labelKey, items: items });
    });
    return out;
  }

  // Removed when ticked, else appended: the selection keeps the order of ticking.
  function toggleTopic(selected, id) {
    var list = Array.isArray(selected) ? selected : [];
    var key = text(id);
    if (list.indexOf(key) >= 0) return list.filter(function (x) { return x !== key; });
    return list.concat([key]);
  }

  function keepOffered(selected, groups) {
    var offered = {};
    (Array.isArray(groups) ? groups : []).forEach(function (g) {
      (g && Array.isArray(g.items) ? g.items : []).forEach(function (item) { offered[item.id] = true; });
    });
    return (Array.isArray(selected) ? selected : []).filter(function (id) { return own(offered, id) === true; });
  }

  // The type of a recorded voice note (up to the first ";") and the extension its file name gets.
  function voiceFile(recorderType) {
    var mime = text(recorderType).split(';')[0].trim();
    if (mime === '') mime = 'audio/webm';
    var ext = mime.indexOf('mp4') >= 0 ? 'm4a' : mime.indexOf('ogg') >= 0 ? 'ogg' : 'webm';
    return { mime: mime, ext: ext };
  }

  function sortedFiles(record) {
    var files = isRecord(record) && Array.isArray(record.files) ? record.files.filter(isRecord) : [];
    var first = files.filter(function (f) { return LAST_ROLES.indexOf(f.role) < 0; });
    var last = files.filter(function (f) { return LAST_ROLES.indexOf(f.role) >= 0; });
    return first.concat(last);
  }

  function isPending(record) {
    return isRecord(record) && (record.status === 'queued' || record.status === 'running');
  }

  function statusKey(record) {
    var status = isRecord(record) ? record.status : undefined;
    if (status === 'done') return 'genStatusDone';
    if (status === 'failed' || status === 'refunded') return 'genStatusFailed';
    if (status === 'running') return 'genStatusRunning';
    return 'genStatusQueued';
  }

  // One row per bot platform in a fixed order, and whether all of them are linked.
  function botRows(bots, links) {
    var botList = Array.isArray(bots) ? bots.filter(isRecord) : [];
    var linkList = Array.isArray(links) ? links.filter(isRecord) : [];
    var rows = BOT_PLATFORMS.map(function (platform) {
      var bot = botList.filter(function (b) { return b.platform === platform; })[0];
      var link = linkList.filter(function (l) { return l.platform === platform; })[0];
      return {
        platform: platform,
        url: bot && typeof bot.url === 'string' ? bot.url : '',
        linked: !!link || !!(bot && bot.linked === true),
        displayName: link ? textOf(link.displayName) : '',
      };
    });
    return { rows: rows, allLinked: rows.every(function (r) { return r.linked; }) };
  }

  var api = Object.freeze({
    KINDS: KINDS,
    MAX_FILES: MAX_FILES,
    MAX_FILE_BYTES: MAX_FILE_BYTES,
    BOT_PLATFORMS: BOT_PLATFORMS,
    classify: classify,
    createDraft: createDraft,
    addFiles: addFiles,
    removeFile: removeFile,
    validateRun: validateRun,
    conspectLine: conspectLine,
    errorKey: errorKey,
    kindKey: kindKey,
    previewPath: previewPath,
    listPath: listPath,
    itemPath: itemPath,
    newKey: newKey,
    hasTopics: hasTopics,
    topicsPath: topicsPath,
    topicGroups: topicGroups,
    toggleTopic: toggleTopic,
    keepOffered: keepOffered,
    voiceFile: voiceFile,
    sortedFiles: sortedFiles,
    isPending: isPending,
    statusKey: statusKey,
    botRows: botRows,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_GENERATIONS_STATE = api;
})(typeof window !== 'undefined' ? window : globalThis);
