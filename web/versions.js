// Ordering of dotted version texts such as "0.1.0", as the page compares them.

// Reads a part the way parseInt does: leading blanks, a sign, then digits; anything else counts 0.
function partNumber(part) {
  const n = Number.parseInt(part, 10);
  return Number.isNaN(n) ? 0 : n;
}

// Answers -1 when a is lower than b, 0 when they are equal, 1 when a is higher.
export function compareVersions(a, b) {
  const pa = String(a).split('.').map(partNumber);
  const pb = String(b).split('.').map(partNumber);
  const length = Math.max(pa.length, pb.length);
  for (let i = 0; i < length; i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x < y) return -1;
    if (x > y) return 1;
  }
  return 0;
}
