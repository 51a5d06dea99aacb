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

// Digits in groups of three with a comma: "1234567.5" as "1,234,567.5".
// The sign and anything from a decimal point or an exponent on are kept.
export function grouped(text) {
  const m = /^(-?)(\d+)(.*)$/.exec(text);
  if (!m || m[2].length <= 3) return text;
  return m[1] + m[2].replace(/\B(?=(\d{3})+(?!\d))/g, ',') + m[3];
}

// How numbers are shown: 'fixed' to that many decimals, 'sig' to that many
// significant digits, 'sci' in scientific notation with that many digits
// after the point.
export const FORMATS = ['fixed', 'sig', 'sci'];

// A value as a cell shows it: integers whole (in groups of three), reals in
// the format chosen, nothing where the value is not finite. A value that
// rounds to zero shows no minus sign.
export function formatValue(v, integers, digits, format = 'fixed') {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string') return v;
  let text;
  if (integers) text = v.toFixed(0);
  else if (format === 'sci') text = v.toExponential(Math.min(Math.max(digits, 0), 20));
  else if (format === 'sig') {
    text = v === 0 ? '0' : v.toPrecision(Math.min(Math.max(digits, 1), 21));
    // Large numbers in plain digits (5.01e+7 as 50,100,000), up to where
    // plain notation ends.
    if (/e\+/.test(text) && Math.abs(v) < 1e21) text = Number(text).toFixed(0);
  } else text = Math.abs(v) >= 1e21 ? v.toExponential(Math.min(digits, 20)) : v.toFixed(digits);
  if (/^-[0.]*(e[+-]\d+)?$/.test(text)) text = text.slice(1);
  return /e/.test(text) ? text : grouped(text);
}

// A number for an axis: short, in groups of three below a million, with an
// SI suffix (k, M, G, T) from a million on.
const SI = [[1e12, 'T'], [1e9, 'G'], [1e6, 'M']];
export function axisValue(v, digits = 3) {
  if (!Number.isFinite(v)) return '';
  const a = Math.abs(v);
  for (const [size, suffix] of SI) {
    if (a >= size) return +(v / size).toPrecision(digits) + suffix;
  }
  if (a >= 1000 || Number.isInteger(v)) return grouped(String(Math.round(v)));
  return String(+v.toPrecision(digits));
}

// The texts of a scale's ticks, with as many digits as it takes to tell
// them apart (at most 9).
export function tickTexts(values) {
  const distinct = new Set(values).size;
  let texts = values.map((v) => axisValue(v));
  for (let digits = 4; digits <= 9 && new Set(texts).size < distinct; digits++) texts = values.map((v) => axisValue(v, digits));
  return texts;
}
