/* Icons of the pages: an icon name becomes a small inline SVG text. No state, no files, no elements:
   callers put the text into an element themselves. */
(function (root) {
  'use strict';

  // Outline drawings on a 24 x 24 grid.
  var GLYPHS = {
    help:
      '<circle cx="12" cy="12" r="9.5"/>' +
      '<path d="M9.2 9.3a2.9 2.9 0 0 1 5.6 1c0 1.9-2.8 2.5-2.8 4.2"/>' +
      '<line x1="12" y1="17.6" x2="12" y2="17.7"/>',
    support:
      '<path d="M4 5.5h16a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5h-9.5L6 21v-3.5H4A1.5 1.5 0 0 1 2.5 16V7A1.5 1.5 0 0 1 4 5.5z"/>' +
      '<line x1="8" y1="11.5" x2="8" y2="11.6"/><line x1="12" y1="11.5" x2="12" y2="11.6"/>' +
      '<line x1="16" y1="11.5" x2="16" y2="11.6"/>',
    settings:
      '<circle cx="12" cy="12" r="3.2"/>' +
      '<path d="M12 2.5l1.6 2.6 3-.7.7 3 2.6 1.6-1.4 2.9 1.4 2.9-2.6 1.6-.7 3-3-.7L12 21.5l-1.6-2.6-3 .7-.7-3-2.6-1.6L5.5 12 4.1 9.1l2.6-1.6.7-3 3 .7z"/>',
    calendar:
      '<rect x="3.5" y="5" width="17" height="15.5" rx="2.5"/>' +
      '<line x1="8" y1="3" x2="8" y2="7"/><line x1="16" y1="3" x2="16" y2="7"/>' +
      '<line x1="3.5" y1="10" x2="20.5" y2="10"/>',
    fileText:
      '<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/>' +
      '<path d="M14 3v5h5"/>' +
      '<line x1="8.5" y1="13" x2="15.5" y2="13"/><line x1="8.5" y1="16.5" x2="13.5" y2="16.5"/>',
    mic:
      '<rect x="9" y="2.5" width="6" height="11.5" rx="3"/>' +
      '<path d="M5.5 11a6.5 6.5 0 0 0 13 0"/>' +
      '<line x1="12" y1="17.5" x2="12" y2="21"/><line x1="8.5" y1="21" x2="15.5" y2="21"/>',
    headphones:
      '<path d="M3.5 18v-5a8.5 8.5 0 0 1 17 0v5"/>' +
      '<rect x="3.5" y="13.5" width="4.5" height="7" rx="1.8"/>' +
      '<rect x="16" y="13.5" width="4.5" height="7" rx="1.8"/>',
    play: '<path d="M7 4.5v15a.8.8 0 0 0 1.2.7l12-7.5a.8.8 0 0 0 0-1.4l-12-7.5A.8.8 0 0 0 7 4.5z"/>',
    stop: '<rect x="5" y="5" width="14" height="14" rx="3"/>',
    plus: '<line x1="12" y1="5" x2="12" y2="19"/><line x1="5" y1="12" x2="19" y2="12"/>',
    repeat:
      '<path d="M17 2.5l3.5 3.5L17 9.5"/><path d="M3.5 11.5V10a4 4 0 0 1 4-4h13"/>' +
      '<path d="M7 21.5L3.5 18 7 14.5"/><path d="M20.5 12.5V14a4 4 0 0 1-4 4h-13"/>',
    pencil:
      '<path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L8 18l-4.5 1.5L5 15z"/>' +
      '<line x1="14.5" y1="5.5" x2="18.5" y2="9.5"/>',
    trash:
      '<line x1="3.5" y1="6.5" x2="20.5" y2="6.5"/>' +
      '<path d="M9 6.5V4.5a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2"/>' +
      '<path d="M5.5 6.5l1 13a1.8 1.8 0 0 0 1.8 1.5h7.4a1.8 1.8 0 0 0 1.8-1.5l1-13"/>' +
      '<line x1="10" y1="11" x2="10" y2="17"/><line x1="14" y1="11" x2="14" y2="17"/>',
    search: '<circle cx="10.5" cy="10.5" r="6.5"/><line x1="15.3" y1="15.3" x2="20.5" y2="20.5"/>',
    download:
      '<line x1="12" y1="3.5" x2="12" y2="15"/><path d="M7 10.5l5 5 5-5"/>' +
      '<path d="M4 15.5v3A2 2 0 0 0 6 20.5h12a2 2 0 0 0 2-2v-3"/>',
    lock: '<rect x="5" y="10.5" width="14" height="10" rx="2"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/>',
    copy:
      '<rect x="8.5" y="8.5" width="12" height="12" rx="2.5"/>' +
      '<path d="M15.5 8.5V6A2.5 2.5 0 0 0 13 3.5H6A2.5 2.5 0 0 0 3.5 6v7A2.5 2.5 0 0 0 6 15.5h2.5"/>',
  };

  // The brand mark: an olive tile, a paper leaf and an olive nib with its dot across the leaf.
  function brandMark(size) {
    return (
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="' + size + '" height="' + size +
      '" aria-hidden="true" focusable="false">' +
      '<rect x="0" y="0" width="64" height="64" rx="16" fill="#4E6E4E"/>' +
      '<path d="M16 48C16 28 28 16 48 16C48 36 36 48 16 48Z" fill="#FAF8F5"/>' +
      '<path d="M22 42L38 26" stroke="#4E6E4E" stroke-width="3" stroke-linecap="round" fill="none"/>' +
      '<circle cx="40.5" cy="23.5" r="3.2" fill="#4E6E4E"/>' +
      '</svg>'
    );
  }

  function icon(name, options) {
    var opts = options || {};
    var size = Number(opts.size) || 15;
    if (name === 'brand') return brandMark(size);
    var stroke = opts.stroke === undefined || opts.stroke === null ? 2 : opts.stroke;
    var fill = opts.filled === true ? 'currentColor' : 'none';
    var inner = Object.prototype.hasOwnProperty.call(GLYPHS, name) ? GLYPHS[name] : '';
    return (
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="' + size + '" height="' + size +
      '" fill="' + fill + '" stroke="currentColor" stroke-width="' + stroke +
      '" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' +
      inner + '</svg>'
    );
  }

  var api = Object.freeze({ icon: icon, names: Object.freeze(Object.keys(GLYPHS).concat('brand')) });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_ICONS = api;
})(typeof window !== 'undefined' ? window : this);
