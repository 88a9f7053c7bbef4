/* Rules of the student list and the student card. Pure: no elements, no native calls. */
(function (root) {
  'use strict';

  var STATES = Object.freeze(['attention', 'watch', 'good', 'new']);
  var collator = null;
  try {
    collator = new Intl.Collator('ru', { sensitivity: 'base' });
  } catch (e) {
    collator = null;
  }

  function nameOf(student) {
    var n = student && student.name;
    return n === undefined || n === null ? '' : String(n);
  }

  // A new list in the order of the names, case and accents ignored (Russian collation); the sort is
  // stable, so equal names keep the server's order.
  function sortStudents(list) {
    if (!Array.isArray(list)) return [];
    var compare = collator ? collator.compare : function (a, b) { return a < b ? -1 : a > b ? 1 : 0; };
    return list.slice().sort(function (a, b) { return compare(nameOf(a), nameOf(b)); });
  }

  function overviewPath(studentId) {
    return '/api/v1/students/' + encodeURIComponent(String(studentId)) + '/overview';
  }

  function stateKey(state) {
    return 'stuState_' + (STATES.indexOf(state) >= 0 ? state : 'new');
  }

  var api = Object.freeze({ STATES: STATES, sortStudents: sortStudents, overviewPath: overviewPath, stateKey: stateKey });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_STUDENT_STATE = api;
})(typeof window !== 'undefined' ? window : this);
