// The agent window's page. It talks to the native side only through window.zarvo
// (invoke/listen, and the updater), keeps no state beyond an in-memory copy of the
// configuration and the chosen language, and builds every outside text as a text node.
'use strict';

(() => {
  // ------------------------------------------------------------------ texts
  // Each entry: [English, Mongolian].
  const TEXTS = {
    'app.subtitle': ['PRINTING', 'ХЭВЛЭХ ПРОГРАМ'],
    'status.label': ['Status', 'Төлөв'],
    'status.checking': ['Checking', 'Шалгаж байна'],
    'status.running': ['Printing orders', 'Захиалга хэвлэж байна'],
    'status.stopped': ['Paused', 'Түр зогссон'],
    'btn.start': ['Start', 'Эхлүүлэх'],
    'btn.stop': ['Pause', 'Зогсоох'],
    'btn.openPos': ['Open POS', 'POS нээх'],
    'btn.openMonitor2': ['Second monitor', 'Дэлгэц 2'],
    'btn.preview': ['Sample ticket', 'Жишээ баримт'],
    'btn.testPrint': ['Test print', 'Туршиж хэвлэх'],
    'btn.edit': ['Edit', 'Засах'],
    'btn.remove': ['Remove', 'Устгах'],
    'btn.cancel': ['Cancel', 'Болих'],
    'btn.savePrinter': ['Save printer', 'Хэвлэгчийг хадгалах'],
    'btn.close': ['Close', 'Хаах'],
    'tab.home': ['Home', 'Нүүр'],
    'tab.printers': ['Printers', 'Хэвлэгч'],
    'tab.settings': ['Settings', 'Тохиргоо'],
    'gauge.queue': ['Waiting to print', 'Хэвлэгдэхийг хүлээж буй'],
    'gauge.printers': ['Printers in use', 'Ажиллаж буй хэвлэгч'],
    'gauge.branch': ['Restaurant', 'Ресторан'],
    'activity.title': ['Activity', 'Үйл явц'],
    'activity.clear': ['Clear', 'Цэвэрлэх'],
    'activity.empty': ['Nothing yet. Press Start and incoming orders will appear here.',
      'Одоогоор юу ч болоогүй байна. «Эхлүүлэх» дарвал ирсэн захиалгууд энд харагдана.'],
    'activity.cleared': ['Cleared.', 'Цэвэрлэлээ.'],
    'queue.open': ['View', 'Харах'],
    'queue.title': ['Waiting to print', 'Хэвлэгдэхийг хүлээж буй'],
    'queue.lede': ['Tickets that have not printed yet. For a USB printer this also shows what the computer itself is holding.',
      'Хэвлэгдээгүй байгаа баримтууд. USB хэвлэгчийн хувьд компьютер өөрөө барьж байгаа баримтууд ч энд харагдана.'],
    'queue.empty': ['Nothing waiting. Everything has printed.', 'Хүлээгдэж буй баримт алга. Бүх зүйл хэвлэгдсэн байна.'],
    'queue.waiting': ['Waiting', 'Хүлээж байна'],
    'queue.failed': ['Not printed', 'Хэвлэгдээгүй'],
    'queue.spooler': ['Held by this computer', 'Компьютер барьж байна'],
    'queue.order': ['Order #{n}', 'Захиалга #{n}'],
    'queue.ticket': ['Ticket', 'Баримт'],
    'queue.age': ['{n} min ago', '{n} минутын өмнө'],
    'queue.ageNow': ['Just now', 'Дөнгөж сая'],
    'queue.attempts': ['tried {n}×', '{n} удаа оролдсон'],
    'queue.reprint': ['Print again', 'Дахин хэвлэх'],
    'queue.discard': ['Discard', 'Хаях'],
    'queue.clearAll': ['Discard everything', 'Бүгдийг хаях'],
    'queue.confirmOne': ['Discard this ticket? It will never print.', 'Энэ баримтыг хаях уу? Хэвлэгдэхгүй болно.'],
    'queue.confirmAll': ['Discard all {n} tickets? These orders will never print.',
      '{n} баримтыг бүгдийг нь хаях уу? Эдгээр захиалга хэзээ ч хэвлэгдэхгүй.'],
    'queue.cleared': ['Discarded {n} ticket(s).', '{n} баримтыг хаялаа.'],
    'queue.reprinted': ['Queued to print again.', 'Дахин хэвлэхээр дараалалд орууллаа.'],
    'queue.discarded': ['Discarded.', 'Хаялаа.'],
    'find.title': ['Find printers on the network', 'Сүлжээнээс хэвлэгч хайх'],
    'find.scan': ['Search for printers', 'Хэвлэгч хайх'],
    'find.scanning': ['Searching…', 'Хайж байна…'],
    'find.manual': ['Add by hand', 'Гараар нэмэх'],
    'find.hint': ['Looks for receipt printers on the same network as this computer. It takes a few seconds.',
      'Энэ компьютертэй ижил сүлжээнд байгаа баримтын хэвлэгчийг хайна. Хэдэн секунд болно.'],
    'find.none': ['No printers found.\nCheck that they are switched on and on the same network as this computer, or add one by hand using its address.',
      'Хэвлэгч олдсонгүй.\nХэвлэгч асаалттай эсэх, энэ компьютертэй ижил сүлжээнд байгаа эсэхийг шалгана уу. Эсвэл хаягаар нь гараар нэмж болно.'],
    'find.found': ['Found {n} printer(s).', '{n} хэвлэгч олдлоо.'],
    'find.foundPartial': ['Found {n} printer(s) — {m} did not give a name, which is normal for cheaper models.',
      '{n} хэвлэгч олдлоо — {m} нь нэрээ хэлсэнгүй. Хямд загварт энэ хэвийн.'],
    'local.title': ['Plugged into this computer', 'Энэ компьютерт залгасан'],
    'local.hint': ['Printers connected by USB and set up on this computer.', 'USB-ээр залгаж, энэ компьютерт суулгасан хэвлэгчид.'],
    'local.kind': ['Plugged in here', 'Энэ компьютерт залгаастай'],
    'local.empty': ['No printers are plugged into this computer.', 'Энэ компьютерт залгасан хэвлэгч алга байна.'],
    'local.refresh': ['Refresh', 'Шинэчлэх'],
    'yours.title': ['Your printers', 'Таны хэвлэгчүүд'],
    'yours.empty': ['No printers set up yet. Search above, or add one by hand.', 'Хэвлэгч бүртгээгүй байна. Дээрээс хайх эсвэл гараар нэмнэ үү.'],
    'card.use': ['Use this printer', 'Үүнийг ашиглах'],
    'card.already': ['Already added', 'Аль хэдийн нэмсэн'],
    'card.letterTest': ['Letter test', 'Үсгийн сорил'],
    'card.sweep': ['Table sweep', 'Хүснэгт хайх сорил'],
    'card.rasterTest': ['Picture test', 'Зургийн сорил'],
    'card.ready': ['Ready to use', 'Ашиглахад бэлэн'],
    'card.unsure': ['Not sure — test it', 'Тодорхойгүй — сорьж үзнэ үү'],
    'card.serial': ['Serial {v}', 'Дугаар {v}'],
    'station.where': ['Where', 'Хаана'],
    'station.items': ['Prints', 'Хэвлэх хоол'],
    'station.paper': ['Paper', 'Цаас'],
    'station.on': ['In use', 'Ажиллаж байна'],
    'station.off': ['Off', 'Унтраасан'],
    'station.noItems': ['Nothing selected', 'Юу ч сонгоогүй'],
    'station.receiptsOnly': ['Receipts only', 'Зөвхөн баримт хэвлэнэ'],
    'station.plusReceipts': [' + Receipts', ' + Баримт'],
    'station.onThisPc': ['On this computer: {name}', 'Энэ компьютерт: {name}'],
    'station.builtin': ["This device's printer", 'Энэ төхөөрөмжийн принтер'],
    'sent.test': ['Test ticket sent to {name}.', '{name} руу туршилтын баримт илгээлээ.'],
    'sent.letters': ['Letter test sent to {name}.', '{name} руу үсгийн сорил илгээлээ.'],
    'sent.sweep': ['Table sweep sent to {name}.', '{name} руу хүснэгт хайх сорил илгээлээ.'],
    'sent.rasterTest': ['Picture test sent to {name}.', '{name} руу зургийн сорил илгээлээ.'],
    'set.connection': ['Connection', 'Холболт'],
    'set.key': ['Restaurant key', 'Ресторанны түлхүүр'],
    'set.key.hint': ['Zarvo gives you this key. It links this computer to your restaurant.',
      'Энэ түлхүүрийг Zarvo өгнө. Энэ компьютерийг таны ресторантай холбоно.'],
    'set.test': ['Test connection', 'Холболтыг шалгах'],
    'set.testing': ['Connecting…', 'Холбогдож байна…'],
    'set.connected': ['Connected — {branch}', 'Холбогдлоо — {branch}'],
    'set.failover': ['Backup printer', 'Нөөц хэвлэгч'],
    'set.failover.label': ['When a printer stops working, send its tickets to', 'Хэвлэгч ажиллахгүй болбол баримтыг нь илгээх хэвлэгч'],
    'set.failover.hint': ['Tickets that cannot print are sent to this printer instead.', 'Хэвлэгдэж чадаагүй баримтыг энэ хэвлэгч рүү илгээнэ.'],
    'set.failover.none': ['None', 'Байхгүй'],
    'set.advanced': ['Advanced settings', 'Нарийвчилсан тохиргоо'],
    'set.advanced.hint': ['Change these only when Zarvo support asks you to.', 'Zarvo-ийн дэмжлэгийн ажилтан хэлсэн үед л өөрчилнө үү.'],
    'set.apiUrl': ['Server address', 'Серверийн хаяг'],
    'set.posUrl': ['POS address', 'POS-ийн хаяг'],
    'set.posDomain': ['POS version', 'POS хувилбар'],
    'set.posDomain.v1': ['Older POS', 'Хуучин POS'],
    'set.posDomain.v2': ['Current POS', 'Шинэ POS'],
    'set.posUrl.hint': ['The address the POS window opens.', 'POS цонхонд нээгдэх хаяг.'],
    'set.autoOpen': ['Open the POS when the app starts', 'Програм асахад POS нээх'],
    'set.autoOpen.hint': ['This window then hides itself; reopen it from the icon in the menu bar.',
      'Энэ цонх дараа нь нуугдана. Цэсний мөрөн дэх дүрсээс дахин нээнэ үү.'],
    'set.autoStart': ['Start the app when the computer starts', 'Компьютер асахад програмыг эхлүүлэх'],
    'set.configPath': ['Settings file: {path}', 'Тохиргооны файл: {path}'],
    'set.admin': ['Test admin channel', 'Админ сувгийг шалгах'],
    'set.admin.ok': ['Admin channel connected — device {device}', 'Админ суваг холбогдлоо — төхөөрөмж {device}'],
    'set.logs': ['View log', 'Лог харах'],
    'set.rerun': ['Run setup again', 'Тохиргоог дахин хийх'],
    'set.save': ['Save', 'Хадгалах'],
    'set.saved': ['Saved.', 'Хадгаллаа.'],
    'logs.title': ['Log', 'Лог'],
    'logs.lede': ['The latest lines of the app\u2019s log. Keys are hidden.', 'Програмын логийн сүүлийн мөрүүд. Түлхүүрүүдийг нуусан.'],
    'logs.folder': ['Open log folder', 'Логийн хавтсыг нээх'],
    'logs.empty': ['The log is empty.', 'Лог хоосон байна.'],
    'dlg.add': ['Add a printer', 'Хэвлэгч нэмэх'],
    'dlg.edit': ['Edit printer', 'Хэвлэгч засах'],
    'p.name': ['Name', 'Нэр'],
    'p.name.ph': ['e.g. Kitchen', 'жишээ нь: Гал тогоо'],
    'p.name.hint': ['Shown in this app and on the printer\u2019s tickets.', 'Энэ програм болон хэвлэгчийн баримт дээр харагдана.'],
    'p.where': ['Connection', 'Холболт'],
    'p.host': ['Printer address', 'Хэвлэгчийн хаяг'],
    'p.host.hint': ['The printer\u2019s IP address on the network.', 'Хэвлэгчийн сүлжээн дэх IP хаяг.'],
    'p.queue': ['Printer on this computer', 'Энэ компьютер дээрх хэвлэгч'],
    'p.categories': ['Dishes it prints', 'Хэвлэх хоолны ангилал'],
    'p.categories.none': ['Only needed for kitchen tickets. Leave it empty and this prints receipts only.',
      'Зөвхөн гал тогооны захиалгад хэрэгтэй. Хоосон орхивол зөвхөн баримт хэвлэнэ.'],
    'p.categories.some': ['{n} selected: {list}', '{n} сонгосон: {list}'],
    'p.categories.search': ['Search categories', 'Ангилал хайх'],
    'p.categories.noMatch': ['No categories match.', 'Тохирох ангилал алга.'],
    'p.more': ['Other settings', 'Бусад тохиргоо'],
    'p.categories.empty': ['The server did not send any menu categories.', 'Серверээс хоолны ангилал ирсэнгүй.'],
    'p.categories.manual': ['Could not load the menu categories. Please try again later.',
      'Хоолны ангиллыг татаж чадсангүй. Дараа дахин оролдоно уу.'],
    'p.categories.unknown': ['Unknown category', 'Танигдаагүй ангилал'],
    'p.channel': ['Sales channel', 'Борлуулалтын суваг'],
    'p.channel.all': ['All channels', 'Бүх суваг'],
    'p.channel.hint': ['Print only the orders of this channel.', 'Зөвхөн энэ сувгийн захиалгыг хэвлэнэ.'],
    'p.type': ['Ticket type', 'Баримтын төрөл'],
    'p.paper': ['Paper width', 'Цаасны өргөн'],
    'p.dpi': ['Print resolution', 'Хэвлэх нягтрал'],
    'p.dpi.203': ['203 dpi (most printers)', '203 dpi (ихэнх хэвлэгч)'],
    'p.dpi.180': ['180 dpi', '180 dpi'],
    'p.dpi.hint': ['Use 180 only when pictures come out too wide.', 'Зураг хэт өргөн гарвал л 180-г сонгоно уу.'],
    'p.font': ['Text size', 'Үсгийн хэмжээ'],
    'p.language': ['Ticket language', 'Баримтын хэл'],
    'p.language.hint': ['The language of the headings printed on the ticket.', 'Баримт дээр хэвлэгдэх гарчгийн хэл.'],
    'p.options': ['Options', 'Сонголт'],
    'p.receipts.hint': ['Only one printer prints the customer\u2019s receipt.', 'Харилцагчийн баримтыг зөвхөн нэг хэвлэгч хэвлэнэ.'],
    'p.port': ['Port', 'Порт'],
    'p.textmode': ['Print as', 'Хэвлэх хэлбэр'],
    'p.density': ['Darkness', 'Бараан байдал'],
    'p.gap': ['Space after a ticket', 'Баримтын дараах зай'],
    'p.rasterCommand': ['Picture command', 'Зургийн команд'],
    'p.rasterCommand.hint': ['Try ESC * when pictures print as garbage.', 'Зураг эвдэрч хэвлэгдвэл ESC *-г туршина уу.'],
    'p.codepageTable': ['Code page table', 'Кодын хүснэгт'],
    'p.codepageTable.auto': ['Automatic', 'Автомат'],
    'p.codepageTable.hint': ['A number from 0 to 255. Leave empty unless the table sweep showed another one.',
      '0-ээс 255 хүртэлх тоо. Хүснэгт хайх сорил өөр дугаар харуулаагүй бол хоосон орхино уу.'],
    'p.codepage': ['Code page', 'Кодын хуудас'],
    'p.codepage.hint': ['How letters are sent in text mode.', 'Текст горимд үсгийг хэрхэн илгээх.'],
    'conn.network': ['Network (IP address)', 'Сүлжээ (IP хаяг)'],
    'conn.usb': ['USB / on this computer', 'USB / энэ компьютерт'],
    'conn.builtin': ["This device's printer", 'Энэ төхөөрөмжийн хэвлэгч'],
    'type.receipt': ['Receipt', 'Баримт'],
    'type.label': ['Label', 'Шошго'],
    'type.labelWithCode': ['Label with code', 'Кодтой шошго'],
    'type.normal': ['Kitchen ticket', 'Гал тогооны захиалга'],
    'font.normal': ['Normal', 'Энгийн'],
    'font.large': ['Large', 'Том'],
    'kitchen.title': ['Kitchen printing', 'Гал тогооны хэвлэлт'],
    'kitchen.hint': ['While stopped, no kitchen tickets print. Customer receipts carry on as normal.',
      'Зогсоосон үед гал тогооны захиалга хэвлэгдэхгүй. Кассын баримт хэвийн хэвлэгдэнэ.'],
    'kitchen.stop': ['Stop kitchen printing', 'Гал тогооны хэвлэлтийг зогсоох'],
    'kitchen.start': ['Resume kitchen printing', 'Гал тогооны хэвлэлтийг сэргээх'],
    'kitchen.paused': ['Kitchen printing is stopped.', 'Гал тогооны хэвлэлт зогссон байна.'],
    'language.mongolian': ['Mongolian', 'Монгол'],
    'language.english': ['English', 'Англи'],
    'opt.active': ['In use', 'Ашиглах'],
    'opt.multiple': ['Each dish on its own ticket', 'Хоол бүрийг тусад нь хэвлэх'],
    'opt.price': ['Show prices', 'Үнэ харуулах'],
    'opt.marks': ['Mark additions to an order', 'Захиалгын нэмэлтийг тэмдэглэх'],
    'opt.sound': ['Beep', 'Дуут дохио'],
    'opt.receipts': ['Prints the receipt', 'Баримт хэвлэх'],
    'adv.title': ['Printer hardware', 'Хэвлэгчийн техник тохиргоо'],
    'adv.hint': ['Change these only when tickets come out wrong.', 'Баримт буруу хэвлэгдэж байвал л өөрчилнө үү.'],
    'textmode.raster': ['Picture (recommended)', 'Зураг (санал болгох)'],
    'textmode.text': ['Text', 'Текст'],
    'textmode.hint': ['Picture prints every language; text is faster on old printers.',
      'Зураг бүх хэлийг хэвлэнэ; хуучин хэвлэгч дээр текст хурдан.'],
    'density.printer': ['As the printer is set', 'Хэвлэгчийн тохиргоогоор'],
    'density.normal': ['Normal', 'Энгийн'],
    'density.dark': ['Dark', 'Бараан'],
    'density.darkest': ['Darkest', 'Хамгийн бараан'],
    'density.hint': ['Darker printing is easier to read but wears the print head faster.',
      'Бараан хэвлэлт уншихад амар ч толгойг хурдан элэгдүүлнэ.'],
    'gap.normal': ['Normal', 'Энгийн'],
    'gap.short': ['Short', 'Богино'],
    'gap.hint': ['Short saves paper on printers that cut close to the text.', 'Богино нь бичвэрт ойр таслагч хэвлэгч дээр цаас хэмнэнэ.'],
    'preview.title': ['Sample ticket', 'Жишээ баримт'],
    'v.name': ['Give the printer a name.', 'Хэвлэгчид нэр өгнө үү.'],
    'v.host': ["Enter the printer's address.", 'Хэвлэгчийн хаягийг оруулна уу.'],
    'v.port': ['Port must be between 1 and 65535.', 'Порт 1-ээс 65535-ын хооронд байх ёстой.'],
    'v.queue': ['Choose a printer on this computer.', 'Энэ компьютер дээрх хэвлэгчээ сонгоно уу.'],
    'setup.title': ['Set up', 'Тохируулах'],
    'setup.s1': ['Connect', 'Холбох'],
    'setup.s2': ['Sign in', 'Нэвтрэх'],
    'setup.s3': ['Printers', 'Хэвлэгч'],
    'setup.s4': ['Test', 'Шалгах'],
    'setup.1.h': ['Connect to your restaurant', 'Ресторантайгаа холбогдох'],
    'setup.1.lede': ['Enter the restaurant key from Zarvo and test the connection.', 'Zarvo-оос авсан ресторанны түлхүүрээ оруулаад холболтыг шалгана уу.'],
    'setup.env': ['Server', 'Сервер'],
    'setup.env.prod': ['Zarvo', 'Zarvo'],
    'setup.env.develop': ['Zarvo test server', 'Zarvo туршилтын сервер'],
    'setup.env.custom': ['Other addresses', 'Өөр хаяг'],
    'setup.2.h': ['Sign in to the POS', 'POS-д нэвтрэх'],
    'setup.2.lede': ['Open the POS and sign in with your restaurant account.', 'POS-ийг нээгээд ресторанныхаа бүртгэлээр нэвтэрнэ үү.'],
    'setup.2.btn': ['Open POS', 'POS нээх'],
    'setup.2.hint': ['You can also do this later from the top of the window.', 'Үүнийг дараа нь цонхны дээд хэсгээс ч хийж болно.'],
    'setup.2.opened': ['Opened {url}. Sign in there, then come back to this window.', '{url} нээгдлээ. Тэндээ нэвтэрч ороод энэ цонх руу буцна уу.'],
    'setup.3.h': ['Your printers', 'Таны хэвлэгчүүд'],
    'setup.3.lede': ['Add the printers of the till and the kitchen.', 'Касс болон гал тогооны хэвлэгчээ нэмнэ үү.'],
    'setup.3.empty': ['No printers yet. Search above, or add one by hand.', 'Хэвлэгч алга. Дээрээс хайх эсвэл гараар нэмнэ үү.'],
    'setup.4.h': ['Test print', 'Туршиж хэвлэх'],
    'setup.4.lede': ['Print a test ticket on each printer and check that it came out.', 'Хэвлэгч бүр дээр туршилтын баримт хэвлээд гарсан эсэхийг шалгана уу.'],
    'setup.4.empty': ['No printers to test.', 'Шалгах хэвлэгч алга байна.'],
    'setup.4.notTested': ['Not tested', 'Шалгаагүй'],
    'setup.4.printed': ['Printed', 'Хэвлэгдлээ'],
    'setup.4.noResponse': ['No response', 'Хариу өгсөнгүй'],
    'setup.4.printing': ['Printing…', 'Хэвлэж байна…'],
    'setup.4.warn': ['{n} printer(s) have not printed successfully. You can finish anyway — the app keeps retrying and sends stuck tickets to the backup printer.',
      '{n} хэвлэгч амжилттай хэвлээгүй байна. Дуусгаж болно — програм дахин оролдож, гацсан баримтыг нөөц хэвлэгч рүү илгээнэ.'],
    'setup.skip': ['Finish now', 'Одоо дуусгах'],
    'setup.skip.hint': ['You can set up the rest later under Printers and Settings.', 'Үлдсэнийг дараа нь «Хэвлэгч», «Тохиргоо» хэсгээс тохируулж болно.'],
    'setup.back': ['Back', 'Буцах'],
    'setup.next': ['Next', 'Дараах'],
    'setup.finish': ['Finish', 'Дуусгах'],
    'auto.searching': ['Looking for printers…', 'Хэвлэгч хайж байна…'],
    'auto.single': ['Set up “{name}”. Check that the test receipt came out.',
      '«{name}» хэвлэгчийг тохирууллаа. Туршилтын баримт хэвлэгдсэн эсэхийг шалгана уу.'],
    'auto.singleFail': ['Set up “{name}”, but the test receipt did not print. Check the printer is on and has paper.',
      '«{name}» хэвлэгчийг тохирууллаа, гэхдээ туршилтын баримт хэвлэгдсэнгүй. Хэвлэгч асаалттай, цаастай эсэхийг шалгана уу.'],
    'auto.many': ['Found {n} printers. Choose what each one is for in the Printers step.',
      '{n} хэвлэгч олдлоо. «Хэвлэгч» алхам дээр аль нь юу болохыг сонгоно уу.'],
    'auto.none': ['No printer found. Connect one and search again in the Printers step.',
      'Хэвлэгч олдсонгүй. Хэвлэгчээ залгаад «Хэвлэгч» алхам дээр дахин хайна уу.'],
    'auto.station': ['Till', 'Касс'],
    'auto.builtin': ['This device’s printer', 'Энэ төхөөрөмжийн хэвлэгч'],
    'auto.usb': ['Connected to this computer', 'Энэ компьютерт залгасан'],
    'auto.network': ['Network printer', 'Сүлжээний хэвлэгч'],
    'auto.add': ['Add', 'Нэмэх'],
    'activate.ask': ['Connect this computer to your restaurant', 'Энэ компьютерийг ресторантайгаа холбоно уу'],
    'activate.lede': ['Sign in with the browser, or enter the restaurant key that Zarvo gave you.',
      'Браузераар нэвтрэх, эсвэл Zarvo-оос өгсөн ресторанны түлхүүрээ оруулна уу.'],
    'activate.browser': ['Sign in with the browser', 'Браузераар нэвтрэх'],
    'activate.or': ['or', 'эсвэл'],
    'activate.waiting': ['Sign in in the browser and press “Connect the app”…', 'Браузерт нэвтрээд «Апп-аа холбох» дарна уу…'],
    'activate.browserFailed': ['Could not open the browser. Enter the key below instead.', 'Браузер нээгдсэнгүй. Түлхүүрээ доор оруулна уу.'],
    'activate.placeholder': ['Restaurant key', 'Ресторанны түлхүүр'],
    'activate.go': ['Connect', 'Холбох'],
    'activate.working': ['Connecting…', 'Холбогдож байна…'],
    'activate.ok': ['Connected — {branch}', 'Холбогдлоо — {branch}'],
    'activate.advanced': ['Set up step by step', 'Алхам алхмаар тохируулах'],
    'ev.connected': ['Connected — {branch}', 'Холбогдлоо — {branch}'],
    'ev.order': ['Order #{n} arrived', '#{n} захиалга ирлээ'],
    'ev.disconnected': ['Connection lost', 'Холболт тасарлаа'],
    'ev.degraded': ['Trouble connecting ({n} tries so far)', 'Холбогдож чадахгүй байна ({n} удаа оролдлоо)'],
    'ev.printed': ['#{n} printed at {station}', '#{n} — {station} дээр хэвлэгдлээ'],
    'ev.retrying': ['{station}: could not print, trying again', '{station}: хэвлэж чадсангүй, дахин оролдож байна'],
    'ev.alert': ['{station} needs attention: {message}', '{station} анхаарал шаардаж байна: {message}'],
    'ev.recovered': ['{station} is working again', '{station} эргэн ажиллаж эхэллээ'],
    'ev.failedOver': ['{from} is not responding — ticket sent to {to} instead', '{from} ажиллахгүй байна — баримтыг {to} руу илгээв'],
    'ev.abandoned': ['Could not print #{n} at {station}', '#{n}-г {station} дээр хэвлэж чадсангүй'],
    'ev.printer': ['printer', 'хэвлэгч'],
    'upd.downloading': ['New version ({v}) downloading…', 'Шинэ хувилбар ({v}) татагдаж байна…'],
    'upd.waiting': ['New version ({v}) is ready — it will update once printing is finished.',
      'Шинэ хувилбар ({v}) бэлэн боллоо — хэвлэх зүйл дуусмагц шинэчилнэ.'],
    'upd.installing': ['Updating to {v} and restarting…', '{v} рүү шинэчилж, дахин эхлүүлж байна…'],
    'upd.failed': ['The update did not work. It will try again later.', 'Шинэчлэл болсонгүй. Дараа дахин оролдоно.'],
    'upd.permission': ['New version ({v}) is ready — the tablet needs your permission to install it. Tap here.',
      'Шинэ хувилбар ({v}) бэлэн — суулгахыг зөвшөөрөх хэрэгтэй. Энд дарна уу.'],
    'upd.installer': ['New version ({v}) downloaded. Tap “Install” on the screen that appears.',
      'Шинэ хувилбар ({v}) татагдлаа. Гарч ирэх цонхонд “Суулгах” гэж дарна уу.'],
    'prob.noKey': ['No restaurant key — orders cannot arrive. Add it under Settings.',
      'Ресторанны түлхүүр оруулаагүй байна — захиалга ирэхгүй. «Тохиргоо» хэсгээс оруулна уу.'],
    'prob.noUrl': ['The server address is missing. Press Run setup again.', 'Серверийн хаяг тодорхойгүй байна. «Тохиргоог дахин хийх» дарна уу.'],
    'prob.noPrinters': ['No printers added yet. Add one under Printers.', 'Хэвлэгч нэмээгүй байна. «Хэвлэгч» хэсгээс нэмнэ үү.'],
    'prob.allDisabled': ['Every printer is switched off — nothing will print.', 'Бүх хэвлэгч унтраалттай байна — юу ч хэвлэгдэхгүй.'],
    'prob.failoverMissing': ['The backup printer "{a}" is not in use. Choose another one under Settings.',
      'Нөөц хэвлэгчээр «{a}»-г сонгосон боловч тэр хэвлэгч ажиллахгүй байна. «Тохиргоо» хэсгээс өөрийг сонгоно уу.'],
    'prob.duplicateId': ['Two printers have the same id. Remove one and add it again.', 'Хоёр хэвлэгч ижил дугаартай байна. Нэгийг нь устгаад дахин нэмнэ үү.'],
    'prob.noCategories': ['"{a}" has no dishes assigned and does not print receipts — nothing will ever print there.',
      '«{a}» хэвлэгчид хоолны төрөл сонгоогүй бөгөөд баримт ч хэвлэхгүй тул юу ч хэвлэгдэхгүй.'],
    'prob.overlap': ['"{a}" and "{b}" share {c} kind(s) of dish — both will print the same items.',
      '«{a}» болон «{b}» хоёр ижил {c} төрлийн хоол хэвлэнэ — хоёр газар давхар хэвлэгдэнэ.'],
    'prob.noReceiptPrinter': ['No printer has "Prints the receipt" turned on. Which one gets the customer\'s receipt is unpredictable.',
      'Аль ч хэвлэгчид «Баримт хэвлэх» асаагаагүй байна. Аль хэвлэгч дээр баримт хэвлэгдэхийг тодорхойгүй болгож магадгүй.'],
    'err.printer': ["Can't reach the printer. Check that it is switched on and connected to the network.",
      'Хэвлэгчтэй холбогдож чадсангүй. Асаалттай эсэх, кабель болон сүлжээндээ холбогдсон эсэхийг шалгана уу.'],
    'err.paper': ['The printer is out of paper.', 'Хэвлэгчид цаас дууссан байна.'],
    'err.cover': ["The printer's cover is open.", 'Хэвлэгчийн тагийг хаана уу.'],
    'err.auth': ['The restaurant key is wrong or no longer valid. Ask Zarvo for a new one.',
      'Ресторанны түлхүүр буруу эсвэл хүчингүй болсон байна. Zarvo-ээс шинийг аваарай.'],
    'err.network': ['No internet connection. Please check your network.', 'Интернэт холболт алга байна. Сүлжээгээ шалгана уу.'],
    'err.address': ["That address doesn't look right. Please check it.", 'Хаяг буруу байна. Дахин шалгана уу.'],
    'err.stopped': ['Printing is paused. Press Start at the top.', 'Хэвлэх програм зогссон байна. Дээрх «Эхлүүлэх» товчийг дарна уу.'],
    'err.noMonitor': ['No second monitor detected. Connect a display and try again.', 'Хоёр дахь дэлгэц олдсонгүй. Монитороо холбоод дахин оролдоно уу.'],
    'err.unknown': ['Something went wrong. Please try again, and tell Zarvo if it keeps happening.',
      'Алдаа гарлаа. Дахин оролдоно уу. Давтагдвал Zarvo-д хандана уу.'],
    'err.config': ['Could not read the settings. Please close the app and open it again.', 'Тохиргоог уншиж чадсангүй. Програмыг хааж дахин нээнэ үү.'],
    'err.save': ['Could not save. Please try again.', 'Хадгалж чадсангүй. Дахин оролдоно уу.'],
  };

  // Build-time addresses, written into settings.js from the same CMake settings as the native defaults.
  const SETTINGS = Object.assign({ apiUrl: '', posUrl: '', retiredPosUrl: '' }, globalThis.ZARVO_SETTINGS || {});
  const PRESETS = {
    prod: { apiUrl: SETTINGS.apiUrl, posUrl: SETTINGS.posUrl },
    develop: { apiUrl: SETTINGS.apiUrl, posUrl: SETTINGS.posUrl },
  };
  const WARNING_CODES = new Set(['overlap', 'noReceiptPrinter', 'noCategories']);
  const FEED_MAX = 200;
  const HOLD_MS = 10000;

  const initialConfig = () => ({
    apiUrl: '', apiKey: '', posUrl: '', printers: [], failoverTo: null, posCacheHours: 2,
    autoOpenPos: true, autoStart: true, onboarded: false, posDomainMigrated: true, kitchenPaused: false,
  });

  const state = {
    config: initialConfig(),
    configLoaded: false,
    catalog: { categories: [], channels: [] },
    catalogError: null,
    isDev: false,
    codepages: [],
    configPath: null,
    status: null,
    problems: [],
    held: null,               // {key, vars, tone, until}: a message the status poll must not wipe at once
    found: null,              // last scan_network result
    local: null,              // {names} or {error}
    queueRows: null,          // last queue_list result or {error}
    pendingUpdate: null,      // {version, run}
    downloading: false,
    gateBusy: false,
    connectStarted: false,    // the operator pressed "activate.browser" in this page session
    linkKey: null,            // the key a link delivered, waiting for the operator's press
    autoRunning: false,
    editing: undefined,       // undefined: editor closed; null: new station; object: edited station
    editorMode: 'picker',
    wizard: { open: false, step: 0, connected: false, candidates: [], tests: {}, testing: {} },
  };

  // ------------------------------------------------------------------ helpers
  const $ = (id) => document.getElementById(id);
  const varsOf = new WeakMap();
  let lang = readLang();

  function readLang() {
    try { return localStorage.getItem('zarvo.lang') === 'en' ? 'en' : 'mn'; } catch { return 'mn'; }
  }

  // Placeholders are filled in one pass through a function, so a value that itself holds "{n}"
  // or "$&" stays as it is. A value may be a function, evaluated at fill time, so texts built
  // from other dictionary texts follow a language switch.
  function t(key, vars) {
    const entry = TEXTS[key];
    let text = key;
    if (entry) text = (lang === 'mn' ? entry[1] : entry[0]) ?? entry[0];
    if (!vars) return text;
    return text.replace(/\{(\w+)\}/g, (whole, name) => {
      if (!Object.prototype.hasOwnProperty.call(vars, name)) return whole;
      let v = vars[name];
      if (typeof v === 'function') v = v();
      return v === undefined || v === null ? whole : String(v);
    });
  }

  function setKey(el, key, vars) {
    el.dataset.i18n = key;
    if (vars) varsOf.set(el, vars); else varsOf.delete(el);
    el.textContent = t(key, vars);
  }

  function setRaw(el, text) {
    delete el.dataset.i18n;
    varsOf.delete(el);
    el.textContent = text;
  }

  function applyTexts(root = document) {
    for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n, varsOf.get(el));
    for (const el of root.querySelectorAll('[data-i18n-ph]')) el.placeholder = t(el.dataset.i18nPh);
  }

  function make(tag, props = {}, ...children) {
    const el = document.createElement(tag);
    for (const [k, v] of Object.entries(props)) {
      if (v === undefined || v === null) continue;
      if (k === 'class') el.className = v;
      else if (k === 'text') el.textContent = v;
      else if (k === 'key') setKey(el, v, props.vars);
      else if (k === 'vars') continue;
      else if (k === 'action') el.dataset.action = v;
      else if (k === 'tone') { if (v) el.dataset.tone = v; }
      else if (k === 'onclick') el.addEventListener('click', v);
      else el.setAttribute(k, v);
    }
    for (const c of children) if (c !== null && c !== undefined) el.append(c);
    return el;
  }

  const button = (key, action, onclick, cls = 'small-button') =>
    make('button', { type: 'button', class: cls, key, action, onclick });

  function notice(el, key, vars, tone) {
    setKey(el, key, vars);
    if (tone) el.dataset.tone = tone; else delete el.dataset.tone;
    el.hidden = false;
  }

  function noticeRaw(el, text, tone) {
    setRaw(el, text);
    if (tone) el.dataset.tone = tone; else delete el.dataset.tone;
    el.hidden = false;
  }

  function hide(el) {
    el.hidden = true;
    el.replaceChildren();
    delete el.dataset.i18n;
    delete el.dataset.tone;
  }

  const clone = (v) => structuredClone(v);
  const chars = (s) => Array.from(String(s));

  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    try { return JSON.stringify(e); } catch { return String(e); }
  }

  // ------------------------------------------------------------------ bridge
  function call(cmd, args = {}) {
    const z = window.zarvo;
    if (!z || typeof z.invoke !== 'function') return Promise.reject('the application bridge is not available');
    try {
      return Promise.resolve(z.invoke(cmd, args)).catch((e) => { throw errorText(e); });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
  }

  function listen(event, cb) {
    const z = window.zarvo;
    if (!z || typeof z.listen !== 'function') return Promise.reject('the application bridge is not available');
    try { return Promise.resolve(z.listen(event, cb)); } catch (e) { return Promise.reject(errorText(e)); }
  }

  // ------------------------------------------------------------------ error texts
  const ERROR_ROWS = [
    [['unauthorized', 'token was rejected'], 'err.auth'],
    [['paper'], 'err.paper'],
    [['cover'], 'err.cover'],
    [['unreachable', 'connection refused', 'timed out', 'timeout', 'os error 61', 'os error 65'], 'err.printer'],
    [['network', 'dns', 'resolve'], 'err.network'],
    [['not a valid url', 'invalid url'], 'err.address'],
    [['offline', 'not running'], 'err.stopped'],
    [['second display', 'second monitor'], 'err.noMonitor'],
  ];

  function errKey(raw) {
    const text = errorText(raw).toLowerCase();
    // Back-office failures read "network: ..." and often end in "timed out" or "connection
    // refused": they are about the internet link, not a printer.
    if (text.startsWith('network: ')) return 'err.network';
    for (const [needles, key] of ERROR_ROWS) if (needles.some((n) => text.includes(n))) return key;
    console.warn('[zarvo] unrecognised error:', errorText(raw));
    return 'err.unknown';
  }

  // ------------------------------------------------------------------ names
  function stationById(id) { return state.config.printers.find((p) => p.id === id); }

  function displayName(id) {
    const s = stationById(id);
    if (s && s.collectionName) return s.collectionName;
    const head = String(id ?? '').split('-')[0];
    return head || t('ev.printer');
  }

  function shortNumber(n) {
    if (n === undefined || n === null || n === '') return '?';
    const s = String(n);
    const c = chars(s);
    if (c.length <= 6) return s;
    const rest = c.slice(6).join('').replace(/^0+/, '');
    return rest || s;
  }

  function splitAddress(address) {
    const s = String(address ?? '');
    const i = s.lastIndexOf(':');
    const host = i >= 0 ? s.slice(0, i) : s;
    const portText = i >= 0 ? s.slice(i + 1) : '';
    let port = /^\d+$/.test(portText) ? Number(portText) : 0;
    if (!port || port > 65535) port = 9100;
    return { host, port };
  }

  const showAddress = (host, port) => (Number(port) === 9100 ? host : `${host}:${port}`);

  function discoveredName(p) {
    const id = (p && p.identity) || {};
    const maker = String(id.maker ?? '').trim();
    const model = String(id.model ?? '').trim();
    if (maker && model) return model.toLowerCase().startsWith(maker.toLowerCase()) ? model : `${maker} ${model}`;
    return model || maker || null;
  }

  function stationWhere(s) {
    const e = s.endpoint || {};
    if (e.kind === 'socket') return showAddress(e.host, e.port ?? 9100);
    if (e.kind === 'builtin') return t('station.builtin');
    return t('station.onThisPc', { name: e.name ?? '' });
  }

  function categoryName(id) {
    const c = state.catalog.categories.find((x) => x.id === id);
    return c ? String(c.name) : `${t('p.categories.unknown')} (${chars(id).slice(0, 8).join('')}…)`;
  }

  function stationItems(s) {
    const ids = s.collectionIds || [];
    if (!ids.length) return t(s.receivesReceipts ? 'station.receiptsOnly' : 'station.noItems');
    let text = ids.map(categoryName).join(', ');
    if (s.receivesReceipts) text += t('station.plusReceipts');
    return text;
  }

  function sameEndpoint(a, b) {
    if (!a || !b || a.kind !== b.kind) return false;
    if (a.kind === 'socket') return a.host === b.host && Number(a.port ?? 9100) === Number(b.port ?? 9100);
    if (a.kind === 'spooler') return a.name === b.name;
    return true;
  }

  const configured = (endpoint) => state.config.printers.some((p) => sameEndpoint(p.endpoint, endpoint));

  // ------------------------------------------------------------------ problems notice
  // A command error shown here is held for a while: the 4 s status poll would otherwise
  // replace it before anyone could read it.
  function holdMessage(key, vars, tone = 'warn') {
    state.held = { key, vars, tone, until: Date.now() + HOLD_MS };
    renderProblems();
    setTimeout(renderProblems, HOLD_MS + 10);
  }

  const holdError = (raw) => holdMessage(errKey(raw), null, 'warn');

  function problemVars(p) {
    const args = Array.isArray(p.args) ? p.args : [];
    const vars = { a: args[0] ?? '', b: args[1] ?? '', c: args[2] ?? '' };
    if (p.code === 'failoverMissing') vars.a = () => displayName(args[0]);
    return vars;
  }

  function renderProblems() {
    const el = $('problems');
    const lines = [];
    let tone = null;
    if (state.held && Date.now() < state.held.until) {
      lines.push(make('div', { key: state.held.key, vars: state.held.vars }));
      tone = state.held.tone;
    } else {
      state.held = null;
    }
    if (!state.configLoaded && state.loadFailed) {
      lines.push(make('div', { key: 'err.config' }));
      tone = 'warn';
    }
    for (const p of state.problems) {
      lines.push(make('div', { key: `prob.${p.code}`, vars: problemVars(p) }));
      tone = 'warn';
    }
    el.replaceChildren(...lines);
    if (lines.length) { el.hidden = false; el.dataset.tone = tone || 'warn'; } else { el.hidden = true; delete el.dataset.tone; }
    // The failover select is the one way to clear a stale backup choice, so it must be
    // reachable whenever that choice is the problem.
    const failoverStuck = state.problems.some((p) => p.code === 'failoverMissing');
    $('advanced-settings').hidden = !(state.isDev || failoverStuck);
  }

  // ------------------------------------------------------------------ status
  async function refreshStatus() {
    let s;
    try { s = await call('agent_status'); } catch { return; }
    state.status = s || {};
    state.problems = Array.isArray(state.status.problems) ? state.status.problems : [];
    renderStatus();
    if (state.pendingUpdate && Number(state.status.queueDepth) === 0) runGate();
  }

  function renderStatus() {
    const s = state.status;
    const active = state.config.printers.filter((p) => p.active).length;
    $('stat-printers').textContent = String(active);
    renderProblems();
    if (!s) return;
    $('state-led').dataset.state = s.running ? 'live' : (state.problems.length ? 'alarm' : 'off');
    setKey($('state-label'), s.running ? 'status.running' : 'status.stopped');
    const toggle = $('toggle-agent');
    setKey(toggle, s.running ? 'btn.stop' : 'btn.start');
    toggle.classList.toggle('primary', !s.running);
    $('stat-queue').textContent = String(s.queueDepth ?? 0);
  }

  async function toggleAgent() {
    const btn = $('toggle-agent');
    btn.disabled = true;
    try {
      const s = await call('agent_status');
      await call(s && s.running ? 'stop_agent' : 'start_agent');
    } catch (e) {
      holdError(e);
    } finally {
      btn.disabled = false;
    }
    await refreshStatus();
  }

  async function runWindowCommand(btn, cmd) {
    btn.disabled = true;
    try { await call(cmd); } catch (e) { holdError(e); } finally { btn.disabled = false; }
  }

  // ------------------------------------------------------------------ kitchen card
  function renderKitchen() {
    const paused = !!state.config.kitchenPaused;
    setKey($('kitchen-toggle-label'), paused ? 'kitchen.start' : 'kitchen.stop');
    $('kitchen-toggle').classList.toggle('primary', paused);
    if (paused) notice($('kitchen-state'), 'kitchen.paused', null, 'warn'); else hide($('kitchen-state'));
  }

  async function toggleKitchen() {
    const want = !state.config.kitchenPaused;
    const btn = $('kitchen-toggle');
    btn.disabled = true;
    try {
      await call('set_kitchen_paused', { paused: want });
      state.config.kitchenPaused = want;
      renderKitchen();
    } catch (e) {
      holdError(e);
    } finally {
      btn.disabled = false;
    }
  }

  // ------------------------------------------------------------------ activity feed
  function describeEvent(ev) {
    const src = ev && ev.source;
    const kind = ev && ev.kind;
    const station = (id) => () => displayName(id);
    if (src === 'subscription') {
      if (kind === 'connected') return { key: 'ev.connected', vars: { branch: ev.branchId ?? '' }, tone: 'ok' };
      if (kind === 'order') return { key: 'ev.order', vars: { n: shortNumber(ev.number) }, tone: 'ok' };
      if (kind === 'disconnected') return { key: 'ev.disconnected', tone: 'warn' };
      if (kind === 'degraded') return { key: 'ev.degraded', vars: { n: ev.attempts ?? 1 }, tone: 'error' };
    } else if (src === 'print') {
      if (kind === 'printed') {
        const n = ev.orderNumber === undefined || ev.orderNumber === null || ev.orderNumber === '' ? '?' : ev.orderNumber;
        return { key: 'ev.printed', vars: { n, station: station(ev.configId) }, tone: 'ok', extra: ev.summary ? ` — ${ev.summary}` : '' };
      }
      if (kind === 'retrying') return { key: 'ev.retrying', vars: { station: station(ev.configId) }, tone: 'warn' };
      if (kind === 'alert') {
        const msg = errKey(ev.message ?? '');
        return { key: 'ev.alert', vars: { station: station(ev.configId), message: () => t(msg) }, tone: 'error' };
      }
      if (kind === 'recovered') return { key: 'ev.recovered', vars: { station: station(ev.configId) }, tone: 'ok' };
      if (kind === 'failedOver') return { key: 'ev.failedOver', vars: { from: station(ev.from), to: station(ev.to) }, tone: 'warn' };
      if (kind === 'abandoned') return { key: 'ev.abandoned', vars: { n: shortNumber(ev.orderNumber), station: station(ev.configId) }, tone: 'error' };
    }
    return null;
  }

  function pad(n) { return String(n).padStart(2, '0'); }

  function addFeedRow(ev) {
    const d = describeEvent(ev);
    const now = new Date();
    const row = make('li', { class: 'feed-row', tone: d && d.tone });
    row.append(make('time', { class: 'mono', text: `${pad(now.getHours())}:${pad(now.getMinutes())}:${pad(now.getSeconds())}` }));
    const text = make('span', { class: 'feed-text' });
    if (d) {
      text.append(make('span', { key: d.key, vars: d.vars }));
      if (d.extra) text.append(make('span', { class: 'feed-summary', text: d.extra }));
    } else {
      let json;
      try { json = JSON.stringify(ev); } catch { json = String(ev); }
      text.textContent = json ?? String(ev);
    }
    row.append(text);
    const log = $('log');
    for (const empty of log.querySelectorAll('.feed-empty')) empty.remove();
    log.prepend(row);
    while (log.children.length > FEED_MAX) log.lastElementChild.remove();
    if (d && ev.source === 'subscription' && ev.kind === 'connected') $('stat-branch').textContent = ev.branchId || '—';
    hide($('activity-note'));
  }

  function clearFeed() {
    $('log').replaceChildren(make('li', { class: 'feed-empty', key: 'activity.empty' }));
    notice($('activity-note'), 'activity.cleared', null, 'ok');
  }

  // ------------------------------------------------------------------ queue dialog
  async function openQueue() {
    const dlg = $('queue-dialog');
    hide($('queue-result'));
    if (!dlg.open) dlg.showModal();
    await listQueue();
  }

  async function listQueue() {
    $('queue-clear').disabled = true;
    try {
      const rows = await call('queue_list');
      state.queueRows = { rows: Array.isArray(rows) ? rows : [] };
    } catch (e) {
      state.queueRows = { error: e };
    }
    drawQueue();
  }

  function queueAge(secs) {
    const s = Number(secs) || 0;
    return s < 60 ? t('queue.ageNow') : t('queue.age', { n: Math.floor(s / 60) });
  }

  function drawQueue() {
    const list = $('queue-list');
    const q = state.queueRows;
    $('queue-clear').disabled = true;
    if (!q) { list.replaceChildren(); return; }
    if (q.error !== undefined) {
      list.replaceChildren(make('li', { class: 'row-message', tone: 'error', key: errKey(q.error) }));
      return;
    }
    if (!q.rows.length) {
      list.replaceChildren(make('li', { class: 'row-message', key: 'queue.empty' }));
      return;
    }
    list.replaceChildren(...q.rows.map((r) => {
      const title = r.orderNumber ? make('strong', { key: 'queue.order', vars: { n: r.orderNumber } }) : make('strong', { key: 'queue.ticket' });
      const source = ['waiting', 'failed', 'spooler'].includes(r.source) ? r.source : null;
      const tag = source ? make('span', { class: `tag tag-${source}`, key: `queue.${source}` }) : make('span', { class: 'tag', text: String(r.source ?? '') });
      const parts = [String(r.station ?? '')];
      if (r.summary) parts.push(String(r.summary));
      parts.push(queueAge(r.ageSecs));
      if (Number(r.attempts) > 0) parts.push(t('queue.attempts', { n: r.attempts }));
      const buttons = make('div', { class: 'row-buttons' });
      if (r.source === 'failed') buttons.append(button('queue.reprint', 'reprint', () => reprint(r)));
      buttons.append(button('queue.discard', 'discard', () => discard(r), 'small-button danger'));
      return make('li', { class: 'queue-row' },
        make('div', { class: 'row-main' }, make('div', { class: 'row-title' }, title, tag), make('div', { class: 'row-detail', text: parts.join(' · ') })),
        buttons);
    }));
    $('queue-clear').disabled = false;
  }

  async function afterQueueAction() {
    await listQueue();
    await refreshStatus();
  }

  async function reprint(row) {
    try {
      await call('queue_reprint', { id: row.id });
      notice($('queue-result'), 'queue.reprinted', null, 'ok');
    } catch (e) {
      notice($('queue-result'), errKey(e), null, 'alarm');
    }
    await afterQueueAction();
  }

  async function discard(row) {
    if (!window.confirm(t('queue.confirmOne'))) return;
    try {
      await call('queue_discard', { id: row.id, queueName: row.queueName ?? null });
      notice($('queue-result'), 'queue.discarded', null, 'ok');
    } catch (e) {
      notice($('queue-result'), errKey(e), null, 'alarm');
    }
    await afterQueueAction();
  }

  async function clearQueue() {
    const rows = state.queueRows && state.queueRows.rows;
    if (!rows || !rows.length) return;
    if (!window.confirm(t('queue.confirmAll', { n: rows.length }))) return;
    try {
      const n = await call('queue_clear');
      notice($('queue-result'), 'queue.cleared', { n: n ?? 0 }, 'ok');
    } catch (e) {
      notice($('queue-result'), errKey(e), null, 'alarm');
    }
    await afterQueueAction();
  }

  // ------------------------------------------------------------------ log dialog
  async function openLogs() {
    const dlg = $('logs-dialog');
    hide($('logs-result'));
    if (!dlg.open) dlg.showModal();
    await loadLogs();
  }

  async function loadLogs() {
    const body = $('logs-body');
    try {
      const text = String((await call('tail_logs')) ?? '').trim();
      if (text) setRaw(body, text); else setKey(body, 'logs.empty');
      body.scrollTop = body.scrollHeight;
    } catch (e) {
      setRaw(body, '');
      notice($('logs-result'), errKey(e), null, 'alarm');
    }
  }

  async function openLogFolder() {
    try { await call('open_logs'); } catch (e) { notice($('logs-result'), errKey(e), null, 'warn'); }
  }

  // ------------------------------------------------------------------ settings
  const stripSlashes = (s) => String(s ?? '').replace(/\/+$/, '');

  function drawSettings() {
    const c = state.config;
    $('api-key').value = c.apiKey ?? '';
    $('api-url').value = c.apiUrl ?? '';
    $('pos-url').value = c.posUrl ?? '';
    $('auto-open-pos').checked = c.autoOpenPos !== false;
    $('auto-start').checked = c.autoStart !== false;

    const v1 = $('pos-domain-v1');
    const v2 = $('pos-domain-v2');
    v1.value = SETTINGS.retiredPosUrl;
    v2.value = SETTINGS.posUrl;
    const pos = stripSlashes(String(c.posUrl ?? '').trim());
    const sel = $('pos-domain');
    if (pos === '' || pos === stripSlashes(SETTINGS.posUrl)) sel.value = v2.value;
    else if (pos === stripSlashes(SETTINGS.retiredPosUrl)) sel.value = v1.value;
    else sel.selectedIndex = -1;

    const fo = $('failover');
    const options = [make('option', { value: '', key: 'set.failover.none' })];
    for (const p of c.printers) options.push(make('option', { value: p.id, text: p.collectionName || p.id }));
    // A backup id that names no station is kept as a choice of its own, so saving the other
    // settings does not silently drop it.
    if (c.failoverTo && !stationById(c.failoverTo)) options.push(make('option', { value: c.failoverTo, text: c.failoverTo }));
    fo.replaceChildren(...options);
    fo.value = c.failoverTo ?? '';

    if (state.configPath !== null) setKey($('config-path'), 'set.configPath', { path: state.configPath });
  }

  async function changePosDomain() {
    const chosen = $('pos-domain').value;
    $('pos-url').value = chosen;
    const cand = clone(state.config);
    cand.posUrl = chosen;
    if (!(await save(cand))) return;
    try { await call('open_pos', { reload: true }); } catch (e) { holdError(e); }
  }

  async function saveSettings() {
    const cand = clone(state.config);
    cand.apiUrl = $('api-url').value.trim();
    cand.apiKey = $('api-key').value;
    cand.posUrl = $('pos-url').value.trim();
    cand.autoOpenPos = $('auto-open-pos').checked;
    cand.autoStart = $('auto-start').checked;
    cand.failoverTo = $('failover').value || null;
    const btn = $('save-settings');
    btn.disabled = true;
    const ok = await save(cand);
    btn.disabled = false;
    if (ok) notice($('connection-result'), 'set.saved', null, 'ok');
    else notice($('connection-result'), state.configLoaded ? 'err.save' : 'err.config', null, 'alarm');
  }

  async function testConnection() {
    const btn = $('test-connection');
    const out = $('connection-result');
    btn.disabled = true;
    notice(out, 'set.testing');
    try {
      const branch = await call('test_connection', { apiUrl: $('api-url').value.trim(), apiKey: $('api-key').value });
      notice(out, 'set.connected', { branch: branch ?? '' }, 'ok');
    } catch (e) {
      notice(out, errKey(e), null, 'alarm');
    } finally {
      btn.disabled = false;
    }
  }

  async function testAdmin() {
    const btn = $('test-admin');
    const out = $('admin-result');
    btn.disabled = true;
    notice(out, 'set.testing');
    try {
      const device = await call('test_admin_connection');
      notice(out, 'set.admin.ok', { device: device ?? '' }, 'ok');
    } catch (e) {
      noticeRaw(out, errorText(e), 'alarm');
    } finally {
      btn.disabled = false;
    }
  }

  // ------------------------------------------------------------------ save routine
  // Saves a candidate copy and takes it as the page's copy only once the file is written, so
  // a failed save leaves the page showing what is really on disk. Returns the saved problems,
  // or null when nothing was saved.
  async function saveWithProblems(cand) {
    if (!state.configLoaded) {
      // config.json could not be read: writing now would replace the stations and the key
      // the user was told are kept.
      holdMessage('err.config');
      return null;
    }
    let problems;
    try {
      problems = await call('save_config', { config: cand });
    } catch (e) {
      console.warn('[zarvo] save_config failed:', errorText(e));
      holdMessage('err.save');
      return null;
    }
    state.config = cand;
    state.problems = Array.isArray(problems) ? problems : [];
    state.held = null;
    drawPrinters();
    drawSettings();
    listLocal();
    if (state.wizard.open) drawWizard();
    renderProblems();
    try { await call('restart_agent'); } catch { /* a stopped agent stays stopped */ }
    await refreshStatus();
    return state.problems;
  }

  async function save(cand) { return (await saveWithProblems(cand)) !== null; }

  // A new till has nobody to press Start: once the saved configuration can run, start it.
  async function startIfReady(problems) {
    if (!problems || problems.some((p) => !WARNING_CODES.has(p.code))) return;
    try { await call('start_agent'); } catch { /* already running, or refused: the status shows it */ }
    await refreshStatus();
  }

  // ------------------------------------------------------------------ updates
  function updater() {
    const z = window.zarvo;
    return z && z.updater ? z.updater : null;
  }

  async function checkUpdate() {
    // A pending or downloading update is not looked for again: that would download it twice
    // and replace the action that is waiting for the gate.
    if (state.pendingUpdate || state.downloading) return;
    try {
      const info = await call('android_update_check');
      if (info && info.supported) { await tabletUpdate(info); return; }
    } catch { /* the desktop path follows */ }
    const up = updater();
    if (!up) return;
    let found;
    try {
      found = await up.check();
    } catch (e) {
      console.warn('[update] check failed:', errorText(e));
      return;
    }
    if (!found) return;
    const v = String(found.version ?? '');
    const out = $('update-status');
    state.downloading = true;
    notice(out, 'upd.downloading', { v });
    try {
      await up.download();
    } catch (e) {
      console.warn('[update] download failed:', errorText(e));
      notice(out, 'upd.failed', null, 'warn');
      return;
    } finally {
      state.downloading = false;
    }
    state.pendingUpdate = {
      version: v,
      run: async () => { await up.install(); await call('relaunch_for_update'); },
    };
    await runGate();
  }

  async function runGate() {
    const pending = state.pendingUpdate;
    if (!pending || state.gateBusy) return;
    state.gateBusy = true;
    const out = $('update-status');
    try {
      let gate;
      try { gate = await call('update_gate'); } catch { return; }
      if (!gate || !gate.safe) {
        notice(out, 'upd.waiting', { v: pending.version }, 'warn');
        return;
      }
      notice(out, 'upd.installing', { v: pending.version }, 'ok');
      state.pendingUpdate = null;
      try {
        await pending.run();
      } catch (e) {
        console.warn('[update] install failed:', errorText(e));
        state.pendingUpdate = pending;
        notice(out, 'upd.failed', null, 'warn');
      }
    } finally {
      state.gateBusy = false;
    }
  }

  async function tabletUpdate(info) {
    if (!info.available) return;
    const v = String(info.version ?? '');
    const out = $('update-status');
    let canInstall = false;
    try { canInstall = !!(await call('android_update_can_install')); } catch { /* treated as no */ }
    if (!canInstall) {
      notice(out, 'upd.permission', { v }, 'warn');
      out.classList.add('clickable');
      out.addEventListener('click', () => call('android_update_open_settings').catch(() => {}), { once: true });
      return;
    }
    notice(out, 'upd.downloading', { v });
    try {
      await call('android_update_install', { url: info.url ?? '' });
      notice(out, 'upd.installer', { v }, 'ok');
    } catch (e) {
      console.warn('[update] install failed:', errorText(e));
      notice(out, 'upd.failed', null, 'warn');
    }
  }

  // ------------------------------------------------------------------ printers tab
  async function scanNetwork() {
    const btn = $('find-scan');
    const out = $('find-result');
    btn.disabled = true;
    setKey(btn, 'find.scanning');
    hide(out);
    state.found = null;
    $('find-list').replaceChildren();
    try {
      const found = await call('scan_network');
      state.found = Array.isArray(found) ? found : [];
      drawFound();
    } catch (e) {
      notice(out, errKey(e), null, 'alarm');
    } finally {
      btn.disabled = false;
      setKey(btn, 'find.scan');
    }
  }

  function drawFound() {
    const list = $('find-list');
    const found = state.found;
    if (!found) return;
    const out = $('find-result');
    if (!found.length) notice(out, 'find.none', null, 'warn');
    else {
      const unnamed = found.filter((p) => !discoveredName(p)).length;
      if (unnamed) notice(out, 'find.foundPartial', { n: found.length, m: unnamed }, 'ok');
      else notice(out, 'find.found', { n: found.length }, 'ok');
    }
    list.replaceChildren(...found.map((p) => {
      const { host, port } = splitAddress(p.address);
      const addr = showAddress(host, port);
      const name = discoveredName(p);
      const detail = [];
      if (name) detail.push(addr);
      const serial = p.identity && p.identity.serial;
      if (serial) detail.push(t('card.serial', { v: serial }));
      detail.push(t(p.confirmed_escpos ? 'card.ready' : 'card.unsure'));
      const endpoint = { kind: 'socket', host, port };
      const taken = configured(endpoint);
      const use = button(taken ? 'card.already' : 'card.use', 'use',
        () => openEditor(null, { endpoint, name: name || '' }, 'p-cat-search'), taken ? 'switch' : 'switch primary');
      use.disabled = taken;
      const letters = button('card.letterTest', 'letter-test', () => selfTest(out, 'print_codepage_test',
        { endpoint, paperWidth: '80' }, 'sent.letters', addr));
      return make('div', { class: 'printer-card' },
        make('div', { class: 'card-title', text: name || addr }),
        make('div', { class: 'card-detail', text: detail.join(' · ') }),
        make('div', { class: 'row-buttons' }, use, letters));
    }));
  }

  async function selfTest(out, cmd, args, sentKey, name) {
    try {
      await call(cmd, args);
      notice(out, sentKey, { name }, 'ok');
    } catch (e) {
      notice(out, errKey(e), null, 'alarm');
    }
  }

  async function listLocal() {
    try {
      const names = await call('list_spooler_printers');
      state.local = { names: Array.isArray(names) ? names.map(String) : [] };
    } catch (e) {
      state.local = { error: e };
    }
    drawLocal();
  }

  function drawLocal() {
    const list = $('local-list');
    const l = state.local;
    if (!l) { list.replaceChildren(); return; }
    if (l.error !== undefined) {
      list.replaceChildren(make('div', { class: 'row-message', tone: 'error', key: errKey(l.error) }));
      return;
    }
    if (!l.names.length) {
      list.replaceChildren(make('div', { class: 'row-message', key: 'local.empty' }));
      return;
    }
    const out = $('local-result');
    list.replaceChildren(...l.names.map((name) => {
      const endpoint = { kind: 'spooler', name };
      const taken = configured(endpoint);
      const use = button(taken ? 'card.already' : 'card.use', 'use',
        () => openEditor(null, { endpoint, name: '' }, 'p-name'), taken ? 'switch' : 'switch primary');
      use.disabled = taken;
      const letters = button('card.letterTest', 'letter-test', () => selfTest(out, 'print_codepage_test',
        { endpoint, paperWidth: '80' }, 'sent.letters', name));
      return make('div', { class: 'printer-card' },
        make('div', { class: 'card-title', text: name }),
        make('div', { class: 'card-detail', key: 'local.kind' }),
        make('div', { class: 'row-buttons' }, use, letters));
    }));
  }

  function drawPrinters() {
    const list = $('yours-list');
    const stations = state.config.printers;
    $('stat-printers').textContent = String(stations.filter((p) => p.active).length);
    if (!stations.length) {
      list.replaceChildren(make('div', { class: 'row-message', key: 'yours.empty' }));
      return;
    }
    const out = $('find-result');
    list.replaceChildren(...stations.map((s) => {
      const name = s.collectionName ?? '';
      const row = (labelKey, value) => make('div', { class: 'station-row' },
        make('span', { class: 'station-label', key: labelKey }), make('span', { class: 'station-value', text: value }));
      const card = make('div', { class: s.active ? 'printer-card station' : 'printer-card station off' },
        make('div', { class: 'card-title-row' },
          make('div', { class: 'card-title', text: s.collectionName || s.id }),
          make('span', { class: s.active ? 'tag tag-on' : 'tag tag-off', key: s.active ? 'station.on' : 'station.off' })),
        row('station.where', stationWhere(s)),
        row('station.items', stationItems(s)),
        row('station.paper', `${s.paperWidth ?? ''} mm · ${t(`type.${s.type}`)}`),
        make('div', { class: 'row-buttons' },
          button('btn.testPrint', 'test', () => selfTest(out, 'print_test_ticket', { printer: s }, 'sent.test', name), 'switch primary'),
          button('btn.preview', 'preview', () => preview(s)),
          button('btn.edit', 'edit', () => openEditor(s)),
          button('card.letterTest', 'letter-test', () => selfTest(out, 'print_codepage_test',
            { endpoint: s.endpoint, paperWidth: s.paperWidth }, 'sent.letters', name)),
          button('card.sweep', 'sweep', () => selfTest(out, 'print_codepage_sweep',
            { endpoint: s.endpoint, paperWidth: s.paperWidth }, 'sent.sweep', name)),
          button('card.rasterTest', 'raster-test', () => selfTest(out, 'print_raster_command_test',
            { endpoint: s.endpoint, paperWidth: s.paperWidth, dpi: s.dpi }, 'sent.rasterTest', name)),
          button('btn.remove', 'remove', () => removeStation(s), 'small-button danger')));
      return card;
    }));
  }

  async function preview(s) {
    try {
      const lines = await call('preview_ticket', { printer: s });
      $('preview-body').textContent = (Array.isArray(lines) ? lines : []).map(String).join('\n');
      const dlg = $('preview-dialog');
      if (!dlg.open) dlg.showModal();
    } catch (e) {
      notice($('find-result'), errKey(e), null, 'alarm');
    }
  }

  async function removeStation(s) {
    const cand = clone(state.config);
    cand.printers = cand.printers.filter((p) => p.id !== s.id);
    if (cand.failoverTo === s.id) cand.failoverTo = null;
    if (!(await save(cand))) notice($('find-result'), 'err.save', null, 'alarm');
  }

  // ------------------------------------------------------------------ printer editor
  const EDITOR_DEFAULTS = {
    channelId: '*', type: 'receipt', paperWidth: '80', dpi: '203', codepage: 'mongolian', codepageTable: null,
    rasterCommand: 'gsV0', density: 'printer', ticketGap: 'normal', fontSize: 'normal', raster: true,
    language: 'mongolian', active: true, multiple: false, withPrice: false, markAdditions: false, withSound: true,
  };

  const safeIdPart = (id) => String(id ?? '').replace(/[^A-Za-z0-9_-]/g, '');

  function setSelect(sel, value, label) {
    const v = value === undefined || value === null ? '' : String(value);
    if (![...sel.options].some((o) => o.value === v) && v !== '') {
      // A stored value this page does not offer is kept rather than silently replaced.
      sel.append(make('option', { value: v, text: label ?? v, 'data-extra': '1' }));
    }
    sel.value = v;
  }

  function dropExtraOptions(sel) { for (const o of sel.querySelectorAll('option[data-extra]')) o.remove(); }

  function withDuplicateMarks(items) {
    const counts = new Map();
    for (const it of items) counts.set(it.name, (counts.get(it.name) || 0) + 1);
    return items.map((it) => ({ ...it, label: counts.get(it.name) > 1 ? `${it.name} (${chars(it.id).slice(0, 6).join('')})` : it.name }));
  }

  const byName = (a, b) => String(a.name).localeCompare(String(b.name));

  async function openEditor(station, preset, focusId) {
    state.editing = station || null;
    const s = station || {
      ...EDITOR_DEFAULTS,
      endpoint: preset ? preset.endpoint : { kind: 'socket', host: '', port: 9100 },
      collectionName: preset ? preset.name : '',
      collectionIds: [],
      receivesReceipts: state.config.printers.length === 0,
    };
    setKey($('p-title'), station ? 'dlg.edit' : 'dlg.add');
    hide($('p-error'));
    const e = s.endpoint || {};
    const conn = $('p-conn');
    const builtinOption = $('p-conn-builtin');
    builtinOption.hidden = builtinOption.disabled = e.kind !== 'builtin';
    conn.value = ['socket', 'spooler', 'builtin'].includes(e.kind) ? e.kind : 'socket';
    $('p-host').value = e.kind === 'socket' ? (e.host ?? '') : '';
    $('p-port').value = String(e.kind === 'socket' ? (e.port ?? 9100) : 9100);
    $('p-queue').value = e.kind === 'spooler' ? (e.name ?? '') : '';
    $('p-name').value = s.collectionName ?? '';

    for (const id of ['p-channel', 'p-type', 'p-paper', 'p-dpi', 'p-codepage', 'p-raster-command', 'p-density', 'p-gap', 'p-font', 'p-language']) dropExtraOptions($(id));
    setSelect($('p-type'), s.type ?? EDITOR_DEFAULTS.type);
    setSelect($('p-paper'), s.paperWidth ?? EDITOR_DEFAULTS.paperWidth);
    setSelect($('p-dpi'), s.dpi ?? EDITOR_DEFAULTS.dpi);
    $('p-codepage').replaceChildren(...state.codepages.map(([value, label]) => make('option', { value, text: label })));
    setSelect($('p-codepage'), s.codepage ?? EDITOR_DEFAULTS.codepage);
    $('p-codepage-table').value = s.codepageTable === null || s.codepageTable === undefined ? '' : String(s.codepageTable);
    setSelect($('p-raster-command'), s.rasterCommand ?? EDITOR_DEFAULTS.rasterCommand);
    setSelect($('p-density'), s.density ?? EDITOR_DEFAULTS.density);
    setSelect($('p-gap'), s.ticketGap ?? EDITOR_DEFAULTS.ticketGap);
    setSelect($('p-font'), s.fontSize ?? EDITOR_DEFAULTS.fontSize);
    setSelect($('p-language'), s.language ?? EDITOR_DEFAULTS.language);
    $('p-textmode').value = s.raster === false ? 'text' : 'raster';
    $('p-active').checked = s.active !== false;
    $('p-receipts').checked = !!s.receivesReceipts;
    $('p-multiple').checked = !!s.multiple;
    $('p-price').checked = !!s.withPrice;
    $('p-marks').checked = !!s.markAdditions;
    $('p-sound').checked = s.withSound !== false;

    const differs = (s.channelId ?? '*') !== '*' || (s.type ?? 'receipt') !== 'receipt' || String(s.paperWidth ?? '80') !== '80'
      || (s.fontSize ?? 'normal') !== 'normal' || (s.language ?? 'mongolian') !== 'mongolian' || s.active === false
      || !!s.multiple || !!s.withPrice || !!s.markAdditions || s.withSound === false;
    $('p-more').open = !!station && differs;
    $('p-adv').open = false;
    updateEditorVisibility();

    // The categories come from the back office and may take a while; saving waits for them,
    // so an edited station never loses its categories to a half-drawn picker.
    $('p-save').disabled = true;
    $('p-cat-list').replaceChildren();
    $('p-cat-message').hidden = true;
    $('p-cat-search').value = '';
    drawChannels(s.channelId ?? '*');
    const dlg = $('printer-dialog');
    if (!dlg.open) dlg.showModal();

    const [, builtin, queues] = await Promise.all([
      ensureCatalog(),
      call('has_builtin_printer').then((v) => v === true, () => false),
      call('list_spooler_printers').then((v) => (Array.isArray(v) ? v : []), () => []),
    ]);
    if (state.editing !== (station || null) || !dlg.open) return;
    builtinOption.hidden = builtinOption.disabled = !(builtin || e.kind === 'builtin');
    $('p-queue-list').replaceChildren(...queues.map((q) => make('option', { value: String(q) })));
    drawChannels(s.channelId ?? '*');
    drawCategories(s.collectionIds || []);
    $('p-save').disabled = false;
    if (focusId) $(focusId === 'p-cat-search' && state.editorMode !== 'picker' ? 'p-cat-manual' : focusId).focus();
  }

  async function ensureCatalog() {
    if (state.catalog.categories.length) return;
    try {
      const cat = await call('load_catalog');
      state.catalog = { categories: (cat && cat.categories) || [], channels: (cat && cat.channels) || [] };
      state.catalogError = null;
    } catch (e) {
      state.catalogError = e;
    }
  }

  function drawChannels(chosen) {
    const sel = $('p-channel');
    const items = withDuplicateMarks([...state.catalog.channels].map((c) => ({ id: String(c.id), name: String(c.name) })).sort(byName));
    sel.replaceChildren(make('option', { value: '*', key: 'p.channel.all' }), ...items.map((c) => make('option', { value: c.id, text: c.label })));
    setSelect(sel, chosen || '*');
  }

  function drawCategories(ids) {
    const list = $('p-cat-list');
    const search = $('p-cat-search');
    const manual = $('p-cat-manual');
    const message = $('p-cat-message');
    if (state.catalogError !== null && !state.catalog.categories.length) {
      state.editorMode = 'manual';
      list.hidden = true;
      search.hidden = true;
      manual.hidden = false;
      manual.value = ids.join(', ');
      setKey(message, 'p.categories.manual');
      message.hidden = false;
      hide($('p-cat-hint'));
      $('p-cat-hint').hidden = false;
      return;
    }
    state.editorMode = 'picker';
    manual.hidden = true;
    list.hidden = false;
    const known = state.catalog.categories.map((c) => ({ id: String(c.id), name: String(c.name) }));
    for (const id of ids) if (!known.some((c) => c.id === id)) known.push({ id, name: categoryName(id) });
    const items = withDuplicateMarks(known.sort(byName));
    list.replaceChildren(...items.map((c) => {
      const box = make('input', { type: 'checkbox', value: c.id });
      box.checked = ids.includes(c.id);
      box.addEventListener('change', drawCategoryHint);
      const row = make('label', { class: 'pick' }, box, make('span', { text: c.label }));
      row.dataset.match = c.label.toLowerCase();
      return row;
    }));
    search.hidden = !items.length;
    if (!items.length) { setKey(message, 'p.categories.empty'); message.hidden = false; } else message.hidden = true;
    drawCategoryHint();
  }

  function tickedCategories() {
    if (state.editorMode === 'manual') return $('p-cat-manual').value.split(',').map((x) => x.trim()).filter(Boolean);
    return [...$('p-cat-list').querySelectorAll('input[type=checkbox]')].filter((b) => b.checked).map((b) => b.value);
  }

  function drawCategoryHint() {
    const hint = $('p-cat-hint');
    if (state.editorMode === 'manual') return;
    const boxes = [...$('p-cat-list').querySelectorAll('input[type=checkbox]')].filter((b) => b.checked);
    if (!boxes.length) setKey(hint, 'p.categories.none');
    else setKey(hint, 'p.categories.some', { n: boxes.length, list: boxes.map((b) => b.nextElementSibling.textContent).join(', ') });
  }

  function filterCategories() {
    const q = $('p-cat-search').value.trim().toLowerCase();
    let shown = 0;
    const rows = [...$('p-cat-list').children];
    for (const row of rows) {
      row.hidden = q !== '' && !row.dataset.match.includes(q);
      if (!row.hidden) shown += 1;
    }
    const message = $('p-cat-message');
    if (rows.length && !shown) { setKey(message, 'p.categories.noMatch'); message.hidden = false; } else if (rows.length) message.hidden = true;
  }

  function updateEditorVisibility() {
    const kind = $('p-conn').value;
    $('p-socket-fields').hidden = kind !== 'socket';
    $('p-queue-field').hidden = kind !== 'spooler';
    const text = $('p-textmode').value === 'text';
    $('p-codepage-fields').hidden = !text;
    $('p-raster-field').hidden = text;
    $('p-language-field').hidden = !['receipt', 'normal'].includes($('p-type').value);
  }

  function editorFail(fieldId, key) {
    const field = $(fieldId);
    for (let d = field.closest('details'); d; d = d.parentElement && d.parentElement.closest('details')) d.open = true;
    notice($('p-error'), key, null, 'alarm');
    field.scrollIntoView({ block: 'center' });
    field.focus();
  }

  async function saveEditor() {
    const editing = state.editing;
    if (editing === undefined) return;
    const ticked = tickedCategories();
    const kind = $('p-conn').value;
    const name = $('p-name').value.trim();
    const host = $('p-host').value.trim();
    const portText = $('p-port').value.trim();
    const queue = $('p-queue').value.trim();

    if (!name) return editorFail('p-name', 'v.name');
    let port = 9100;
    if (kind === 'socket') {
      if (!host) return editorFail('p-host', 'v.host');
      // Only a whole number is a port: "2.5" or "abc" would otherwise slip past the range check.
      if (portText !== '' && !/^\d+$/.test(portText)) return editorFail('p-port', 'v.port');
      port = portText === '' ? 9100 : Number(portText);
      if (port === 0) port = 9100;
      if (port < 1 || port > 65535) return editorFail('p-port', 'v.port');
    } else if (kind === 'spooler' && !queue) {
      return editorFail('p-queue', 'v.queue');
    }

    const endpoint = kind === 'socket' ? { kind: 'socket', host, port }
      : kind === 'spooler' ? { kind: 'spooler', name: queue } : { kind: 'builtin' };
    const tableText = $('p-codepage-table').value.trim();
    const table = /^\d+$/.test(tableText) && Number(tableText) <= 255 ? Number(tableText) : null;
    const id = editing ? editing.id : `${safeIdPart(ticked[0]) || 'printer'}-${Date.now().toString(36)}`;
    const record = {
      ...(editing || {}),
      id,
      endpoint,
      channelId: $('p-channel').value.trim() || '*',
      channelName: '',
      collectionIds: ticked,
      collectionName: name,
      multiple: $('p-multiple').checked,
      type: $('p-type').value,
      withPrice: $('p-price').checked,
      markAdditions: $('p-marks').checked,
      withSound: $('p-sound').checked,
      active: $('p-active').checked,
      receivesReceipts: $('p-receipts').checked,
      fontSize: $('p-font').value,
      language: $('p-language').value,
      paperWidth: $('p-paper').value,
      dpi: $('p-dpi').value,
      codepage: $('p-codepage').value || (editing && editing.codepage) || EDITOR_DEFAULTS.codepage,
      codepageTable: table,
      raster: $('p-textmode').value === 'raster',
      rasterCommand: $('p-raster-command').value,
      density: $('p-density').value,
      ticketGap: $('p-gap').value,
    };
    const cand = clone(state.config);
    if (record.receivesReceipts) for (const p of cand.printers) if (p.id !== id) p.receivesReceipts = false;
    const at = cand.printers.findIndex((p) => p.id === id);
    if (at >= 0) cand.printers[at] = record; else cand.printers.push(record);
    const btn = $('p-save');
    btn.disabled = true;
    const ok = await save(cand);
    btn.disabled = false;
    if (!ok) { notice($('p-error'), state.configLoaded ? 'err.save' : 'err.config', null, 'alarm'); return; }
    state.editing = undefined;
    $('printer-dialog').close();
  }

  function closeEditor() {
    state.editing = undefined;
    $('printer-dialog').close();
  }

  // ------------------------------------------------------------------ activation screen
  function setActivateStatus(stateName, key, vars) {
    const line = $('activate-status');
    line.dataset.state = stateName;
    const text = $('activate-status-text');
    if (key) setKey(text, key, vars); else setRaw(text, '');
  }

  function updateGo() { $('activate-go').disabled = $('activate-key').value.trim() === ''; }

  function showActivation(withKey) {
    $('activate-key').value = withKey ?? state.config.apiKey ?? '';
    updateGo();
    setActivateStatus('idle');
    $('activate').hidden = false;
    $('activate-key').focus();
  }

  const hideActivation = () => { $('activate').hidden = true; };

  async function collectKey() {
    if (!state.configLoaded || state.config.onboarded) return;
    let key = null;
    try { key = await call('take_activation_key'); } catch { key = null; }
    if (typeof key !== 'string' || key.trim() === '') return;
    if ($('activate').hidden) showActivation(key);
    $('activate-key').value = key;
    updateGo();
    state.linkKey = key.trim();
    // Any program can open an activation link, so a key only connects by itself when the
    // operator asked for it here; otherwise it waits in the field for their press.
    if (state.connectStarted) await connect(true);
    else setActivateStatus('idle');
  }

  async function openBrowser() {
    try {
      await call('open_connect_page');
      state.connectStarted = true;
      setActivateStatus('working', 'activate.waiting');
    } catch (e) {
      console.warn('[zarvo] could not open the browser:', errorText(e));
      setActivateStatus('bad', 'activate.browserFailed');
      $('activate-key').focus();
    }
  }

  async function connect(fromLink) {
    const key = $('activate-key').value.trim();
    if (!key) return;
    const go = $('activate-go');
    go.disabled = true;
    setActivateStatus('working', 'activate.working');
    let branch;
    try {
      branch = await call('test_connection', { apiUrl: state.config.apiUrl, apiKey: key });
    } catch (e) {
      setActivateStatus('bad', errKey(e));
      updateGo();
      return;
    }
    setActivateStatus('ok', 'activate.ok', { branch: branch ?? '' });
    const cand = clone(state.config);
    cand.apiKey = key;
    cand.onboarded = true;
    const problems = await saveWithProblems(cand);
    if (problems === null) {
      setActivateStatus('bad', state.configLoaded ? 'err.save' : 'err.config');
      updateGo();
      return;
    }
    state.linkKey = null;
    await startIfReady(problems);
    call('ensure_control_channel').catch((e) => console.warn('[zarvo] could not open the control channel:', errorText(e)));
    autoSetup();
    setTimeout(() => {
      hideActivation();
      if (fromLink) call('open_pos_with_session').catch((e) => console.warn('[zarvo] could not open the signed-in POS:', errorText(e)));
    }, 900);
  }

  function pressConnect() {
    if ($('activate-go').disabled) return;
    const key = $('activate-key').value.trim();
    connect(state.linkKey !== null && key === state.linkKey);
  }

  // ------------------------------------------------------------------ automatic set-up
  function candidatesFrom(d) {
    const out = [];
    if (d && d.builtin) out.push({ nameKey: 'auto.builtin', kindKey: 'auto.builtin', endpoint: { kind: 'builtin' } });
    for (const q of (d && d.queues) || []) out.push({ name: String(q), kindKey: 'auto.usb', endpoint: { kind: 'spooler', name: String(q) } });
    for (const p of (d && d.network) || []) {
      const { host, port } = splitAddress(p.address);
      out.push({ name: discoveredName(p) || host, kindKey: 'auto.network', host, endpoint: { kind: 'socket', host, port } });
    }
    return out.filter((c) => !configured(c.endpoint));
  }

  const candidateName = (c) => (c.nameKey ? t(c.nameKey) : c.name);
  const candidateKind = (c) => (c.host !== undefined ? `${t(c.kindKey)} · ${c.host}` : t(c.kindKey));

  function quickStation(c, name) {
    return {
      id: `printer-${Date.now().toString(36)}`,
      endpoint: clone(c.endpoint),
      channelId: '*',
      channelName: '',
      collectionIds: [],
      collectionName: name,
      multiple: false,
      type: 'receipt',
      withPrice: false,
      markAdditions: false,
      withSound: true,
      active: true,
      receivesReceipts: !state.config.printers.some((p) => p.receivesReceipts),
      fontSize: 'normal',
      language: 'mongolian',
      paperWidth: '80',
      dpi: '203',
      codepage: 'mongolian',
      codepageTable: null,
      raster: true,
      rasterCommand: 'gsV0',
      density: 'printer',
      ticketGap: 'normal',
    };
  }

  function autoResult(key, vars, tone) {
    notice($('setup-auto'), key, vars, tone);
    // The wizard's notice is out of sight after an activation: the Home tab must say it too.
    holdMessage(key, vars, tone || 'ok');
  }

  async function autoSetup() {
    if (state.config.printers.length || state.autoRunning) return;
    state.autoRunning = true;
    try {
      notice($('setup-auto'), 'auto.searching');
      let detected;
      try {
        detected = await call('detect_printers');
      } catch (e) {
        autoResult(errKey(e), null, 'alarm');
        return;
      }
      const cands = candidatesFrom(detected);
      state.wizard.candidates = cands;
      if (state.wizard.open) drawWizard();
      if (!cands.length) { autoResult('auto.none', null, 'warn'); return; }
      if (cands.length > 1) { autoResult('auto.many', { n: cands.length }, 'ok'); return; }
      const c = cands[0];
      const station = quickStation(c, t('auto.station'));
      const cand = clone(state.config);
      cand.printers.push(station);
      const problems = await saveWithProblems(cand);
      if (problems === null) return;
      state.wizard.candidates = state.wizard.candidates.filter((x) => x !== c);
      await startIfReady(problems);
      const name = candidateName(c);
      try {
        await call('print_test_ticket', { printer: station });
        state.wizard.tests[station.id] = 'printed';
        autoResult('auto.single', { name }, 'ok');
      } catch {
        state.wizard.tests[station.id] = 'failed';
        autoResult('auto.singleFail', { name }, 'warn');
      }
      if (state.wizard.open) drawWizard();
    } finally {
      state.autoRunning = false;
    }
  }

  // ------------------------------------------------------------------ set-up wizard
  function presetFor(apiUrl, posUrl) {
    const order = state.isDev ? ['develop', 'prod'] : ['prod', 'develop'];
    const api = apiUrl.trim();
    const pos = stripSlashes(posUrl.trim());
    // A preset is taken only when neither stored address contradicts it; otherwise finishing
    // the wizard would silently replace a custom server address with the preset's.
    for (const name of order) {
      const p = PRESETS[name];
      if ((api === '' || api === p.apiUrl) && (pos === '' || pos === stripSlashes(p.posUrl))) return name;
    }
    return 'custom';
  }

  function setEnvironment(env, fill) {
    $('setup-env').value = env;
    if (fill && PRESETS[env]) {
      $('setup-api-url').value = PRESETS[env].apiUrl;
      $('setup-pos-url').value = PRESETS[env].posUrl;
    }
  }

  function openWizard(force) {
    if (!force && state.config.onboarded) return;
    const c = state.config;
    const env = presetFor(String(c.apiUrl ?? ''), String(c.posUrl ?? ''));
    if (env === 'custom') {
      setEnvironment('custom', false);
      $('setup-api-url').value = c.apiUrl ?? '';
      $('setup-pos-url').value = c.posUrl ?? '';
    } else {
      setEnvironment(env, true);
    }
    $('setup-key').value = c.apiKey ?? '';
    const w = state.wizard;
    w.connected = !!force && String(c.apiKey ?? '').trim() !== '';
    w.step = 0;
    w.open = true;
    for (const id of ['setup-result', 'setup-pos-result', 'setup-scan-result', 'setup-error']) hide($(id));
    drawWizard();
    $('setup').hidden = false;
  }

  function drawWizard() {
    const w = state.wizard;
    const last = 3;
    [...$('setup-steps').children].forEach((li, i) => {
      li.classList.toggle('current', i === w.step);
      li.classList.toggle('done', i < w.step);
      if (i === w.step) li.setAttribute('aria-current', 'step'); else li.removeAttribute('aria-current');
    });
    for (let i = 0; i <= last; i += 1) $(`setup-pane-${i}`).hidden = i !== w.step;
    $('setup-back').disabled = w.step === 0;
    const next = $('setup-next');
    setKey(next, w.step === last ? 'setup.finish' : 'setup.next');
    next.disabled = w.step === 0 && !w.connected;
    const skip = $('setup-skip');
    skip.disabled = !w.connected;
    skip.classList.toggle('primary', w.step === 0 && w.connected);
    next.classList.toggle('primary', !(w.step === 0 && w.connected));

    const active = state.config.printers.filter((p) => p.active);
    const stations = $('setup-stations');
    if (!active.length) stations.replaceChildren(make('li', { class: 'row-message', key: 'setup.3.empty' }));
    else stations.replaceChildren(...active.map((s) => make('li', { class: 'queue-row' },
      make('div', { class: 'row-main' },
        make('div', { class: 'row-title', text: s.collectionName || s.id }),
        make('div', { class: 'row-detail', text: stationWhere(s) })),
      make('span', { class: 'led', 'data-state': 'off' }))));

    $('setup-candidates').replaceChildren(...w.candidates.map((c) => make('li', { class: 'queue-row' },
      make('div', { class: 'row-main' },
        make('div', { class: 'row-title', text: candidateName(c) }),
        make('div', { class: 'row-detail', text: candidateKind(c) })),
      button('auto.add', 'add', () => addCandidate(c), 'switch primary'))));

    const tests = $('setup-tests');
    if (!active.length) tests.replaceChildren(make('li', { class: 'row-message', key: 'setup.4.empty' }));
    else tests.replaceChildren(...active.map((s) => {
      const result = w.tests[s.id];
      const key = result === 'printed' ? 'setup.4.printed' : result === 'failed' ? 'setup.4.noResponse' : 'setup.4.notTested';
      const tone = result === 'printed' ? 'ok' : result === 'failed' ? 'error' : null;
      const btn = button(w.testing[s.id] ? 'setup.4.printing' : 'btn.testPrint', 'test', () => wizardTest(s));
      btn.disabled = !!w.testing[s.id];
      return make('li', { class: 'queue-row' },
        make('div', { class: 'row-main' },
          make('div', { class: 'row-title', text: s.collectionName || s.id }),
          make('div', { class: 'row-detail', text: stationWhere(s) })),
        make('span', { class: 'tag', key, tone }), btn);
    }));
    const notPrinted = active.filter((s) => w.tests[s.id] !== 'printed').length;
    if (active.length && notPrinted) notice($('setup-warn'), 'setup.4.warn', { n: notPrinted }, 'warn');
    else hide($('setup-warn'));
  }

  async function wizardTest(s) {
    const w = state.wizard;
    w.testing[s.id] = true;
    drawWizard();
    try {
      await call('print_test_ticket', { printer: s });
      w.tests[s.id] = 'printed';
    } catch {
      w.tests[s.id] = 'failed';
    }
    delete w.testing[s.id];
    drawWizard();
  }

  async function wizardTestConnection() {
    const out = $('setup-result');
    const btn = $('setup-test');
    btn.disabled = true;
    notice(out, 'set.testing');
    try {
      const branch = await call('test_connection', { apiUrl: $('setup-api-url').value.trim(), apiKey: $('setup-key').value.trim() });
      state.wizard.connected = true;
      notice(out, 'set.connected', { branch: branch ?? '' }, 'ok');
      drawWizard();
      autoSetup();
    } catch (e) {
      state.wizard.connected = false;
      notice(out, errKey(e), null, 'alarm');
      drawWizard();
    } finally {
      btn.disabled = false;
    }
  }

  async function wizardOpenPos() {
    const out = $('setup-pos-result');
    try {
      const url = await call('open_pos');
      notice(out, 'setup.2.opened', { url: url ?? '' }, 'ok');
    } catch (e) {
      notice(out, errKey(e), null, 'alarm');
    }
  }

  async function wizardScan() {
    const out = $('setup-scan-result');
    const btn = $('setup-scan');
    btn.disabled = true;
    notice(out, 'find.scanning');
    try {
      const detected = await call('detect_printers');
      state.wizard.candidates = candidatesFrom(detected);
      if (!state.wizard.candidates.length) notice(out, 'find.none', null, 'warn'); else hide(out);
    } catch (e) {
      notice(out, errKey(e), null, 'alarm');
    } finally {
      btn.disabled = false;
    }
    drawWizard();
  }

  async function addCandidate(c) {
    const cand = clone(state.config);
    cand.printers.push(quickStation(c, candidateName(c)));
    const problems = await saveWithProblems(cand);
    if (problems === null) { notice($('setup-scan-result'), state.configLoaded ? 'err.save' : 'err.config', null, 'alarm'); return; }
    state.wizard.candidates = state.wizard.candidates.filter((x) => x !== c);
    drawWizard();
  }

  async function finishWizard() {
    const cand = clone(state.config);
    const api = $('setup-api-url').value.trim();
    const pos = $('setup-pos-url').value.trim();
    const key = $('setup-key').value.trim();
    if (api) cand.apiUrl = api;
    if (pos) cand.posUrl = pos;
    if (key) cand.apiKey = key;
    cand.onboarded = true;
    const problems = await saveWithProblems(cand);
    if (problems === null) { notice($('setup-error'), state.configLoaded ? 'err.save' : 'err.config', null, 'alarm'); return; }
    state.wizard.open = false;
    $('setup').hidden = true;
    await startIfReady(problems);
  }

  function wizardStep(delta) {
    const w = state.wizard;
    if (delta > 0 && w.step === 3) { finishWizard(); return; }
    w.step = Math.max(0, Math.min(3, w.step + delta));
    drawWizard();
  }

  // ------------------------------------------------------------------ language and tabs
  function applyLanguage(next, store) {
    lang = next === 'en' ? 'en' : 'mn';
    if (store) { try { localStorage.setItem('zarvo.lang', lang); } catch { /* the choice lasts for this session */ } }
    document.documentElement.lang = lang;
    $('lang-mn').setAttribute('aria-pressed', String(lang === 'mn'));
    $('lang-en').setAttribute('aria-pressed', String(lang === 'en'));
    applyTexts();
    drawPrinters();
    drawSettings();
    renderKitchen();
    drawLocal();
    drawFound();
    drawQueue();
    renderStatus();
    if (state.wizard.open) drawWizard();
  }

  function showTab(name) {
    for (const tab of document.querySelectorAll('[data-tab]')) {
      const on = tab.dataset.tab === name;
      tab.setAttribute('aria-selected', String(on));
      $(`panel-${tab.dataset.tab}`).hidden = !on;
    }
  }

  function on(id, event, fn) { $(id).addEventListener(event, fn); }

  function wire() {
    for (const tab of document.querySelectorAll('[data-tab]')) tab.addEventListener('click', () => showTab(tab.dataset.tab));
    on('lang-mn', 'click', () => applyLanguage('mn', true));
    on('lang-en', 'click', () => applyLanguage('en', true));
    on('toggle-agent', 'click', toggleAgent);
    on('open-pos', 'click', () => runWindowCommand($('open-pos'), 'open_pos'));
    on('open-monitor2', 'click', () => runWindowCommand($('open-monitor2'), 'open_order_monitor'));
    on('kitchen-toggle', 'click', toggleKitchen);
    on('clear-log', 'click', clearFeed);

    on('find-scan', 'click', scanNetwork);
    on('find-manual', 'click', () => openEditor(null, null, 'p-name'));
    on('local-refresh', 'click', listLocal);

    on('pos-domain', 'change', changePosDomain);
    on('save-settings', 'click', saveSettings);
    on('test-connection', 'click', testConnection);
    on('test-admin', 'click', testAdmin);
    on('open-logs', 'click', openLogs);
    on('rerun-setup', 'click', () => openWizard(true));

    on('p-conn', 'change', updateEditorVisibility);
    on('p-textmode', 'change', updateEditorVisibility);
    on('p-type', 'change', updateEditorVisibility);
    on('p-cat-search', 'input', filterCategories);
    on('p-save', 'click', saveEditor);
    on('p-cancel', 'click', closeEditor);
    on('printer-dialog', 'close', () => { state.editing = undefined; });
    on('printer-form', 'submit', (e) => e.preventDefault());
    on('preview-close', 'click', () => $('preview-dialog').close());

    on('stat-queue', 'click', openQueue);
    on('queue-open', 'click', openQueue);
    on('queue-refresh', 'click', listQueue);
    on('queue-clear', 'click', clearQueue);
    on('queue-close', 'click', () => $('queue-dialog').close());

    on('logs-refresh', 'click', loadLogs);
    on('logs-folder', 'click', openLogFolder);
    on('logs-close', 'click', () => $('logs-dialog').close());

    on('setup-env', 'change', () => setEnvironment($('setup-env').value, true));
    for (const id of ['setup-api-url', 'setup-pos-url']) on(id, 'input', () => setEnvironment('custom', false));
    on('setup-key', 'input', () => { state.wizard.connected = false; hide($('setup-result')); drawWizard(); });
    on('setup-test', 'click', wizardTestConnection);
    on('setup-open-pos', 'click', wizardOpenPos);
    on('setup-scan', 'click', wizardScan);
    on('setup-manual', 'click', () => openEditor(null, null, 'p-name'));
    on('setup-back', 'click', () => wizardStep(-1));
    on('setup-next', 'click', () => wizardStep(1));
    on('setup-skip', 'click', finishWizard);

    on('activate-key', 'input', () => { updateGo(); });
    on('activate-key', 'keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); pressConnect(); } });
    on('activate-go', 'click', pressConnect);
    on('activate-browser', 'click', openBrowser);
    on('activate-advanced', 'click', () => {
      const typed = $('activate-key').value.trim();
      hideActivation();
      openWizard(true);
      // The wizard fills its key field from the stored key; a key typed here replaces it.
      if (typed) { $('setup-key').value = typed; state.wizard.connected = false; drawWizard(); }
    });
  }

  function isTouchDevice() {
    const ua = navigator.userAgent || '';
    return /Android|iPad|iPhone/.test(ua) || (/Macintosh/.test(ua) && navigator.maxTouchPoints > 1);
  }

  function removeBoot() {
    const boot = $('boot');
    if (!boot || boot.hidden || boot.classList.contains('fading')) return;
    boot.classList.add('fading');
    setTimeout(() => { boot.hidden = true; }, 300);
  }

  // ------------------------------------------------------------------ start-up
  async function start() {
    setTimeout(removeBoot, 10000);
    applyLanguage(lang, false);
    showTab('status');
    wire();
    // Listening for links first, so a key that arrives while start-up runs is not missed.
    listen('zarvo://activation-key', () => { collectKey(); }).catch((e) => console.warn('[zarvo] could not listen for activation keys:', errorText(e)));

    try { state.isDev = (await call('is_dev')) === true; } catch { state.isDev = false; }
    $('setup-advanced').hidden = !state.isDev;
    if (isTouchDevice()) {
      $('open-monitor2').hidden = true;
      $('local-section').hidden = true;
    }

    try {
      const pairs = await call('codepages');
      state.codepages = Array.isArray(pairs) ? pairs.filter((p) => Array.isArray(p) && p.length >= 2).map((p) => [String(p[0]), String(p[1])]) : [];
    } catch (e) {
      console.warn('[zarvo] codepages unavailable:', errorText(e));
    }

    try {
      const cat = await call('load_catalog');
      state.catalog = { categories: (cat && cat.categories) || [], channels: (cat && cat.channels) || [] };
    } catch (e) {
      state.catalogError = e;
    }

    try {
      state.configPath = String(await call('config_location'));
    } catch { state.configPath = null; }

    try {
      const cfg = await call('load_config');
      state.config = Object.assign(initialConfig(), cfg || {});
      if (!Array.isArray(state.config.printers)) state.config.printers = [];
      state.configLoaded = true;
      drawPrinters();
      drawSettings();
      renderKitchen();
    } catch {
      state.loadFailed = true;
      renderProblems();
    }

    await listLocal();
    await refreshStatus();

    if (state.configLoaded && !state.config.onboarded) {
      showActivation();
      await collectKey();
    }

    removeBoot();

    try {
      await listen('zarvo://agent', (ev) => { addFeedRow(ev); refreshStatus(); });
    } catch (e) {
      console.warn('[zarvo] could not listen for agent events:', errorText(e));
    }

    setInterval(refreshStatus, 4000);

    try {
      const v = await call('app_version');
      $('app-version').textContent = `v${v}`;
    } catch { /* the header goes without a version */ }

    if (!state.isDev) {
      checkUpdate();
      setInterval(checkUpdate, 21600000);
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
