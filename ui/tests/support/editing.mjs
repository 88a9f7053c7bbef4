// Text selection inside a contenteditable area of a test page, for the lesson-notes editor tests.

// Selects the first occurrence of `needle` among the text nodes of the element `areaSelector` and
// focuses the area; `collapse` 'start' or 'end' leaves only the caret at that end of it.
export async function selectTextIn(page, areaSelector, needle, collapse) {
  await page.evaluate(([selector, n, c]) => {
    const area = document.querySelector(selector);
    if (!area) throw new Error(`no area ${selector}`);
    const walker = document.createTreeWalker(area, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.nodeValue.indexOf(n);
      if (at < 0) continue;
      area.focus();
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + n.length);
      if (c) range.collapse(c === 'start');
      const sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      return;
    }
    throw new Error(`no text ${n}`);
  }, [areaSelector, needle, collapse || '']);
}
