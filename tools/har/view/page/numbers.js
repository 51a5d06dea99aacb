// Numbers as the page shows them: a stored float32 as the decimal the
// server writes for it, then rounded to the view's decimals.

// The number the JSON form and the CSV give for a stored float32 x, so that
// it rounds to the chosen decimals the same way. That text is the shortest
// decimal that reads back as x (of those, the closest to x, a tie going to
// an even last digit), or every digit of x where plain notation, taken when
// no longer than with an exponent, makes it a whole number longer than those
// digits. Compared exactly, in whole numbers.
const F32 = new Float32Array(1), F32_BITS = new Uint32Array(F32.buffer);

export function shortestFloat(x) {
  if (x === 0) return x;
  F32[0] = x;
  // Mostly the correctly rounded decimal of the fewest digits that reads
  // back is the one; worked out exactly only for a power of two (closer to
  // the float below than above) or a possible tie.
  if ((F32_BITS[0] & 0x7fffff) !== 0) {
    for (let p = 1; p <= 9; p++) {
      const s = x.toExponential(p - 1);
      if (Math.fround(Number(s)) !== x) continue;
      const next = x.toExponential(p);  // x exactly halfway between two of those decimals?
      if (/5e/.test(next) && Number(next) === x) break;
      const at = s.indexOf('e'), exp = Number(s.slice(at + 1));
      return plainDigits(exp, p) ? x : Number(s);
    }
  }
  return exactShortest(x);
}

// Whether a decimal of that many digits and exponent is written in plain
// notation (taken when no longer than with an exponent, e+XX) as a whole
// number longer than its digits: the server then writes every digit of x.
function plainDigits(exp, digits) {
  const withExponent = digits + (digits > 1 ? 1 : 0) + 4;
  const plain = exp >= 0 ? Math.max(exp + 1, digits > exp + 1 ? digits + 1 : 0) : 1 - exp + digits;
  return plain <= withExponent && exp + 1 > digits;
}

function exactShortest(x) {
  const bits = F32_BITS[0], biased = (bits >>> 23) & 0xff, frac = bits & 0x7fffff;
  // |x| = m * 2^k; a decimal within below (above) of it, or at that
  // distance with m even, reads back as x.
  const m = BigInt(biased ? frac | 0x800000 : frac), k = (biased || 1) - 150;
  const lowerGapHalved = biased > 1 && frac === 0;
  // |x| and the decimal d * 10^f as whole numbers over one denominator.
  const scaled = (d, f) => {
    const two = BigInt(Math.max(-k, 0)), ten = BigInt(Math.max(-f, 0));
    return [m * 2n ** (BigInt(k) + two) * 10n ** ten, d * 10n ** (BigInt(f) + ten) * 2n ** two, 2n ** (BigInt(k) + two) * 10n ** ten];
  };
  const ax = Math.abs(x);
  for (let p = 1; p <= 9; p++) {
    const s = ax.toExponential(p - 1), at = s.indexOf('e');
    const e = Number(s.slice(at + 1)), f = e - (p - 1);
    const nearest = BigInt(s.slice(0, at).replace('.', ''));
    let best = null;
    for (const d of [nearest - 1n, nearest, nearest + 1n]) {
      if (d <= 0n) continue;
      const [xs, ds, unit] = scaled(d, f);  // unit: 2^k on the same scale
      const diff = ds >= xs ? ds - xs : xs - ds;
      const half = ds < xs && lowerGapHalved ? unit / 4n : unit / 2n;
      if (diff > half || (diff === half && (m & 1n))) continue;
      if (!best || diff < best.diff || (diff === best.diff && d % 2n === 0n)) best = { d, diff };
    }
    if (!best) continue;
    const digits = best.d.toString();  // d may have gained a digit
    return plainDigits(f + digits.length - 1, digits.length) ? x : Math.sign(x) * Number(digits + 'e' + f);
  }
  return x;
}

// Cell i of a tile as it is shown: a number, a string, or null where the
// value is not finite. A stored float's decimal is worked out once, when
// first drawn.
export function cellValue(t, i) {
  const x = t.cells[i];
  if (typeof x !== 'number') return x;
  if (!Number.isFinite(x)) return null;
  if (!t.stored) return x;
  if (!t.decimal) {
    t.decimal = new Float64Array(t.cells.length);
    t.known = new Uint8Array(t.cells.length);
  }
  if (!t.known[i]) {
    t.decimal[i] = shortestFloat(x);
    t.known[i] = 1;
  }
  return t.decimal[i];
}

// A value as a cell shows it: integers whole, reals to the chosen decimals,
// nothing where the value is not finite.
export function formatValue(v, integers, decimals) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string') return v;
  return v.toFixed(integers ? 0 : decimals);
}
