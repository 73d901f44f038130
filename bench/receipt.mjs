// Yardstick for zarvo-core/bench/receipt_bench: the same 40-line customer receipt (logo, VAT QR
// code, items table, totals), drawn with the same TrueType font on node's Skia canvas and encoded
// as a GS v 0 raster image by a common receipt encoder. Prints the warm time per receipt.
//
//   node receipt.mjs [iterations]
import { readFileSync } from 'node:fs';
import { createCanvas, GlobalFonts } from '@napi-rs/canvas';
import ReceiptPrinterEncoder from '@point-of-sale/receipt-printer-encoder';
import QRCode from 'qrcode';

const here = new URL('.', import.meta.url).pathname;
const fixture = JSON.parse(readFileSync(here + '../zarvo-core/tests/fixtures/receipt/bench-receipt.json', 'utf8'));
const FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
GlobalFonts.registerFromPath(FONT, 'ReceiptFont');

const W = 576;
const PX = 22;
const HEAD = PX * 1.45;
const L = Math.ceil(PX * 1.25);
const LH = Math.ceil(HEAD * 1.25);

function money(x) {
  const a = Math.round(Math.abs(x) * 100) / 100;
  const s = a.toFixed(2).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return (x < 0 && a !== 0 ? '-' : '') + s;
}

// The receipt as drawing operations, laid out once per receipt like ours.
function layout(ctx) {
  const { order, extras } = fixture;
  const ops = [];
  let y = 8;
  const font = (px, bold) => `${bold ? 'bold ' : ''}${px}px ReceiptFont`;
  const width = (t, px = PX, bold = false) => {
    ctx.font = font(px, bold);
    return ctx.measureText(t).width;
  };
  const text = (t, x, yy, px = PX, bold = false) => ops.push({ t, x, y: yy, px, bold });
  const right = (t, edge, yy, bold = false) => text(t, edge - width(t, PX, bold), yy, PX, bold);
  const rule = () => { y += 12; ops.push({ rule: y }); y += 13; };

  const logoRows = Buffer.from(extras.logo, 'base64');
  ops.push({ logo: logoRows, x: 8, y, w: extras.logoWidth });
  const X = extras.logoWidth + width('  ') + 8;
  text('Утас : ' + extras.phone, X, y, PX, true);
  text('Хаяг : ' + extras.address, X, y + L, PX, true);
  y += Math.max(logoRows.length / Math.ceil(extras.logoWidth / 8), 2 * L) + 10;
  text(extras.branchName, (W - width(extras.branchName, HEAD, true)) / 2, y, HEAD, true);
  y += LH + 8;
  text('Дугаар: ' + order.number, 8, y, HEAD, true);
  text(order.tableName, W - 8 - width(order.tableName, HEAD, true), y, HEAD, true);
  y += LH;
  rule();
  for (const [label, value] of [['Огноо : ', order.createdAt], ['Хэвлэсэн цаг : ', extras.printedAt], ['Ажилтан : ', extras.cashier]]) {
    text(label, 8, y, PX, true);
    text(value, 10 + width(label, PX, true), y);
    y += L;
  }
  rule();
  const M = width('000,000.00') + width(' ');
  const amountEdge = W - 8, priceEdge = W - 8 - M, qtyCentre = priceEdge - M - width('000') / 2;
  const row = (name, qty, price, amount, bold) => {
    text(name, 8, y, PX, bold);
    if (qty) text(qty, qtyCentre - width(qty, PX, bold) / 2, y, PX, bold);
    if (price) right(price, priceEdge, y, bold);
    right(amount, amountEdge, y, bold);
    y += L;
  };
  row('Бараа', 'Тоо', 'Үнэ', 'Дүн', true);
  rule();
  let qty = 0, total = 0;
  for (const it of order.items) {
    row(it.name, String(it.quantity), money(it.price), money(it.price * it.quantity), false);
    y += 5;
    qty += it.quantity;
    total += it.price * it.quantity;
  }
  rule();
  row('', String(qty), '', money(total), false);
  rule();
  for (const [label, value, bold] of [['   НӨАТ : ', extras.vatAmount, false], ['Төлөх дүн : ', extras.payable, true], ['Төлсөн дүн : ', extras.paid, true]]) {
    text(label, 8, y, PX, bold);
    right(value, W - 8, y, bold);
    y += L;
  }
  for (const [name, amount] of extras.paymentItems) {
    text('   ' + name, 8, y);
    right(amount, W - 8, y);
    y += L;
  }
  rule();
  const qr = QRCode.create(extras.vatData, { errorCorrectionLevel: 'M' });
  const size = 5 * (qr.modules.size + 8);
  ops.push({ qr: qr.modules, x: 8, y });
  text('Сугалааны No : ' + extras.lottery, size + width(' ') + 8, y + L, PX, true);
  text('Бүртгэх дүн : ' + extras.vatIncludeAmount, size + width(' ') + 8, y + 3 * L, PX, true);
  y += size;
  rule();
  for (const t of ['Та дахин ирж үйлчлүүлээрэй', 'Баярлалаа']) {
    text(t, (W - width(t)) / 2, y);
    y += L;
  }
  return { ops, height: y + 40 };
}

const encoder = new ReceiptPrinterEncoder({ language: 'esc-pos', imageMode: 'raster', width: 48 });

function receipt() {
  const probe = createCanvas(W, 8).getContext('2d');
  const { ops, height } = layout(probe);
  const h = Math.ceil(height / 8) * 8;
  const canvas = createCanvas(W, h);
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, W, h);
  ctx.fillStyle = '#000';
  ctx.textBaseline = 'top';
  for (const op of ops) {
    if (op.t !== undefined) {
      ctx.font = `${op.bold ? 'bold ' : ''}${op.px}px ReceiptFont`;
      ctx.fillText(op.t, op.x, op.y);
    } else if (op.rule !== undefined) {
      for (let x = 8; x < W - 8; x += 3) ctx.fillRect(x, op.rule, 1, 1);
    } else if (op.logo) {
      const bpr = Math.ceil(op.w / 8);
      const rows = op.logo.length / bpr;
      const img = ctx.createImageData(op.w, rows);
      for (let yy = 0; yy < rows; ++yy)
        for (let x = 0; x < op.w; ++x) {
          const black = op.logo[yy * bpr + (x >> 3)] & (0x80 >> (x & 7));
          const k = (yy * op.w + x) * 4;
          img.data[k] = img.data[k + 1] = img.data[k + 2] = black ? 0 : 255;
          img.data[k + 3] = 255;
        }
      ctx.putImageData(img, op.x, op.y);
    } else if (op.qr) {
      const n = op.qr.size;
      for (let r = 0; r < n; ++r)
        for (let c = 0; c < n; ++c)
          if (op.qr.get(r, c)) ctx.fillRect(op.x + 5 * (c + 4), op.y + 5 * (r + 4), 5, 5);
    }
  }
  const pixels = ctx.getImageData(0, 0, W, h);
  drawn = process.hrtime.bigint();
  return encoder.initialize().image(pixels, { width: W, height: h, mode: 'raster', algorithm: 'threshold' })
    .newline().newline().newline().cut().encode();
}

let drawn = 0n;
const iterations = Number(process.argv[2] || 50);
for (let i = 0; i < 5; ++i) receipt();  // warm: fonts, JIT
let bytes = 0;
let total = 0n;
let drawing = 0n;
for (let i = 0; i < iterations; ++i) {
  const start = process.hrtime.bigint();
  bytes = receipt().length;
  const end = process.hrtime.bigint();
  total += end - start;
  drawing += drawn - start;
}
const ms = (t) => Number(t) / 1e6 / iterations;
// ms_drawing: layout, canvas drawing and reading the pixels back, without the encoder.
console.log(JSON.stringify({ ms_per_receipt: ms(total), ms_drawing: ms(drawing), job_bytes: bytes, iterations }));
