'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('../student-state.js');

test('students sorted by name, case and accents ignored, stable, absent list empty', () => {
  const list = [{ id: 1, name: 'борис' }, { id: 2, name: 'Анна' }, { id: 3 }, { id: 4, name: 'Émile' },
    { id: 5, name: 'emile' }, { id: 6, name: 'Ёжик' }, { id: 7, name: 'Bob' }];
  const sorted = S.sortStudents(list);
  // Russian collation: Cyrillic names before Latin ones; Ё sorts with Е.
  assert.notEqual(sorted, list);
  assert.deepEqual(sorted.map((s) => s.id), [3, 2, 1, 6, 7, 4, 5]);
  assert.deepEqual(list.map((s) => s.id), [1, 2, 3, 4, 5, 6, 7]);
  assert.deepEqual(S.sortStudents(undefined), []);
  assert.equal(S.overviewPath('a/b c'), '/api/v1/students/a%2Fb%20c/overview');
  assert.equal(S.stateKey('watch'), 'stuState_watch');
  assert.equal(S.stateKey('odd'), 'stuState_new');
});
