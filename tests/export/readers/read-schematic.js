// Prints an uncompressed NBT schematic as JSON: the root tag's name, its
// entries in file order, the sizes, the materials and both byte arrays, as
// prismarine-nbt (not our own code) reads them.
const fs = require('fs');
const nbt = require('prismarine-nbt');

const parsed = nbt.parseUncompressed(fs.readFileSync(process.argv[2]), 'big');
const simple = nbt.simplify(parsed);
const bytes = (array) => Array.from(array, (b) => b & 0xff);
process.stdout.write(JSON.stringify({
  name: parsed.name,
  entries: Object.keys(parsed.value).map((key) => [key, parsed.value[key].type]),
  width: simple.Width,
  height: simple.Height,
  length: simple.Length,
  materials: simple.Materials,
  blocks: bytes(simple.Blocks),
  data: bytes(simple.Data),
}));
