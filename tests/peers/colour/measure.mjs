// Reads lines "r g b R G B" from standard input and prints, per line, the relative luminance
// of both colours and their contrast ratio as wcag-contrast computes them, then culori's
// luminance of the first colour and its contrast ratio, all with full precision.
import relativeLuminance from "relative-luminance";
import { rgb as contrastRgb } from "wcag-contrast";
import { wcagLuminance, wcagContrast } from "culori";

let input = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => (input += chunk));
process.stdin.on("end", () => {
  const out = [];
  for (const line of input.split("\n")) {
    const v = line.trim().split(/\s+/).map(Number);
    if (v.length !== 6) continue;
    const a = v.slice(0, 3), b = v.slice(3, 6);
    const ca = { mode: "rgb", r: a[0] / 255, g: a[1] / 255, b: a[2] / 255 };
    const cb = { mode: "rgb", r: b[0] / 255, g: b[1] / 255, b: b[2] / 255 };
    out.push([relativeLuminance(a), relativeLuminance(b), contrastRgb(a, b),
              wcagLuminance(ca), wcagContrast(ca, cb)].map((x) => x.toPrecision(17)).join(" "));
  }
  process.stdout.write(out.join("\n") + "\n");
});
