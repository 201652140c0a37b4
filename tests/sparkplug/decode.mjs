// Decodes Sparkplug B payload files with the npm package sparkplug-payload, an
// implementation that is not vxhost's, and prints one JSON line per file.
// The files are the messages of one edge node in the order sent: as a host
// application does, a data message's metric (an alias without datatype) is
// read with the datatype its birth gave that alias.
//
//   {"file", "timestamp", "seq", "metrics": [{"name", "alias", "type", "value",
//    "timestamp", "isHistorical", "properties": {key: {"type", "value"}}}]}
// Integers past 2^53 are printed as decimal strings.
//   node decode.mjs FILE...
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const sparkplug = require('sparkplug-payload').get('spBv1.0');
const proto = require('sparkplug-payload/lib/sparkplugPayloadProto').org.eclipse.tahu.protobuf;

// A Long of protobufjs (or a number) as a number, or as a string when a number cannot hold it.
function plain(v) {
  if (v === null || v === undefined) return v;
  if (typeof v === 'object' && typeof v.toString === 'function' && 'low' in v && 'high' in v) {
    const n = v.toNumber();
    return Number.isSafeInteger(n) ? n : v.toString();
  }
  return v;
}

function properties(props) {
  if (!props) return undefined;
  const out = {};
  for (const [key, p] of Object.entries(props)) out[key] = { type: p.type, value: plain(p.value) };
  return out;
}

const datatypes = new Map();  // alias -> datatype, from the births
for (const file of process.argv.slice(2)) {
  const raw = proto.Payload.decode(readFileSync(file));
  for (const m of raw.metrics) {
    if (!Object.hasOwn(m, 'alias')) continue;
    const alias = plain(m.alias);
    if (m.datatype) datatypes.set(alias, m.datatype);
    else if (datatypes.has(alias)) m.datatype = datatypes.get(alias);
  }
  const payload = sparkplug.decodePayload(proto.Payload.encode(raw).finish());
  const metrics = (payload.metrics ?? []).map((m, k) => {
    let value = plain(m.value);
    // sparkplug-payload 1.0.3 reads a UInt32 from the uint64 field only,
    // where Sparkplug's datatype table puts it in the uint32 field: that
    // one is read here from the same package's protobuf decoding.
    if (m.type === 'UInt32' && raw.metrics[k].value === 'intValue') value = raw.metrics[k].intValue;
    return {
      name: m.name,
      alias: plain(m.alias),
      type: m.type,
      value,
      timestamp: plain(m.timestamp),
      isHistorical: m.isHistorical,
      properties: properties(m.properties),
    };
  });
  console.log(JSON.stringify({ file, timestamp: plain(payload.timestamp), seq: plain(payload.seq), metrics }));
}
