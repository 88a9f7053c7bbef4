// Whether a card fits its window: every control it shows can be brought wholly into view, inside
// the window and inside every box that clips it (the card scrolls where it has to), for the window
// sizes the program opens at and shrinks to.

// The first size of the main window and its smallest.
export const WINDOW_SIZES = [[980, 640], [900, 560]];

// The controls of `cardSelector` that stay partly or wholly hidden however their scroll boxes are
// scrolled; each named by its id, or by its tag, classes and text. The scroll boxes go back to where
// they were afterwards.
export function cutControls(page, cardSelector) {
  return page.evaluate((selector) => {
    const card = document.querySelector(selector);
    if (!card) return [`no ${selector}`];
    const name = (c) => c.id ? `#${c.id}`
      : `${c.tagName.toLowerCase()}.${[...c.classList].join('.')} "${(c.textContent || c.value || '').trim().slice(0, 30)}"`;
    const scrolled = new Map();  // box -> [top, left] before the first scroll
    const cut = [];
    const controls = card.querySelectorAll('button, input:not([type="hidden"]), select, textarea, iframe, a[href], summary');
    for (const c of controls) {
      if (c.getClientRects().length === 0 || getComputedStyle(c).visibility === 'hidden') continue;
      // Folded away in a closed section (its heading stays).
      const fold = c.parentElement && c.parentElement.closest('details');
      if (fold && !fold.open && !(c.tagName === 'SUMMARY' && c.parentElement === fold)) continue;
      // A control drawn through its label (a ticked pill) is judged by the label.
      const shown = getComputedStyle(c).opacity === '0' && c.closest('label') ? c.closest('label') : c;
      for (let a = shown.parentElement; a; a = a.parentElement) {
        if (!scrolled.has(a)) scrolled.set(a, [a.scrollTop, a.scrollLeft]);
      }
      shown.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      let top = 0;
      let left = 0;
      let bottom = innerHeight;
      let right = innerWidth;
      for (let a = shown.parentElement; a && a !== document.documentElement; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
        const b = a.getBoundingClientRect();
        top = Math.max(top, b.top + a.clientTop);
        left = Math.max(left, b.left + a.clientLeft);
        bottom = Math.min(bottom, b.top + a.clientTop + a.clientHeight);
        right = Math.min(right, b.left + a.clientLeft + a.clientWidth);
      }
      const r = shown.getBoundingClientRect();
      if (r.top < top - 1 || r.bottom > bottom + 1 || r.left < left - 1 || r.right > right + 1) cut.push(name(c));
    }
    for (const [box, [top, left]] of scrolled) {
      box.scrollTop = top;
      box.scrollLeft = left;
    }
    return cut;
  }, cardSelector);
}
