// Runs in every test page: records policy violations and tries what the policy must refuse.
window.violations = [];
document.addEventListener('securitypolicyviolation', function (e) {
  window.violations.push(e.violatedDirective);
});
var injected = document.createElement('script');
injected.textContent = 'window.unhashedInlineRan = true;';
document.head.appendChild(injected);
try {
  eval('window.evalRan = true');
} catch (e) {
  window.evalBlocked = String(e);
}
