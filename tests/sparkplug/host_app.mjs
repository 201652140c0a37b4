// A small Sparkplug host application for the tests: it follows every edge
// node's session on a broker and flags what breaks one.  Decoding is the npm
// package sparkplug-payload's, the client the npm package mqtt's.
//
//   node host_app.mjs --broker tcp://127.0.0.1:1883 [--host-id ID] [--group G] [--quiet-data]
//
// With --host-id it is a primary host: its will is STATE offline, and once
// subscribed it publishes STATE online (retained, QoS 1).  It prints JSON lines:
//   {"event":"ready"}                              connected and subscribed
//   {"event":"nbirth","node":"G/N","bdSeq":B,"seq":S,"metrics":[...]}
//   {"event":"dbirth","node":"G/N","device":"D","seq":S,"metrics":[...]}
//   {"event":"data","node":"G/N","device":"D"|null,"seq":S,"metrics":[...]}   (not with --quiet-data)
//   {"event":"ddeath","node":"G/N","device":"D","seq":S}
//   {"event":"ndeath","node":"G/N","bdSeq":B,"matched":true|false}
//   {"event":"problem","node":"G/N","problem":"..."}   a seq gap, data before its birth,
//        an unknown alias, an NDEATH whose bdSeq is not the NBIRTH's, a payload that does not decode
//   {"event":"report","nodes":{...}}               on "report", and at the end: per node its session,
//        the messages and the data values (metrics of NDATA and DDATA) it sent, gaps and problems
// A metric is {"name","alias","type","value","timestamp","historical","quality","unit"}
// (the fields it has).  It reads JSON lines on its standard input:
//   {"cmd":"rebirth","node":"G/N"}                          NCMD Node Control/Rebirth
//   {"cmd":"write","node":"G/N","device":"D","metric":"M","value":V}   DCMD by the birth's alias
//   {"cmd":"online"} / {"cmd":"offline"}                    its STATE, with a new timestamp
//   {"cmd":"send","topic":T,"payload":P}                    P encoded as a Sparkplug payload (sparkplug-payload)
//   {"cmd":"send","topic":T,"hex":H}  / {"cmd":"send","topic":T,"filler":N}   those bytes / N bytes 0xff, as they are
//   {"cmd":"report"}
//   {"cmd":"quit"}                                          (also at the end of the input)
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';

const require = createRequire(import.meta.url);
const mqtt = require('mqtt');
const sparkplug = require('sparkplug-payload').get('spBv1.0');
const proto = require('sparkplug-payload/lib/sparkplugPayloadProto').org.eclipse.tahu.protobuf;

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const k = args.indexOf(name);
  return k >= 0 && k + 1 < args.length ? args[k + 1] : fallback;
};
const broker = option('--broker', 'tcp://127.0.0.1:1883').replace(/^tcp:/, 'mqtt:').replace(/^ssl:/, 'mqtts:');
const hostId = option('--host-id', null);
const group = option('--group', '+');
const quietData = args.includes('--quiet-data');

const print = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const plain = (v) => {
  if (v !== null && typeof v === 'object' && 'low' in v && 'high' in v) {
    const n = v.toNumber();
    return Number.isSafeInteger(n) ? n : v.toString();
  }
  return v;
};

// Per edge node "G/N": its session as seen from here.
const nodes = new Map();
function nodeOf(key) {
  if (!nodes.has(key))
    nodes.set(key, { online: false, bdSeq: null, nextSeq: null, births: 0, deaths: 0, messages: 0, values: 0, gaps: 0,
                     problems: 0, aliases: new Map(), devices: new Map(), nodeMetrics: new Map() });
  return nodes.get(key);
}
function problem(key, text) {
  const n = nodeOf(key);
  n.problems += 1;
  print({ event: 'problem', node: key, problem: text });
}

function metricOut(m, raw) {
  const out = { name: m.name, alias: plain(m.alias), type: m.type, value: plain(m.value), timestamp: plain(m.timestamp) };
  if (m.type === 'UInt32' && raw.value === 'intValue') out.value = raw.intValue;  // see decode.mjs
  if (m.isHistorical) out.historical = true;
  const props = m.properties ?? {};
  if (props.Quality) out.quality = plain(props.Quality.value);
  if (props.engUnit) out.unit = props.engUnit.value;
  return out;
}

// The payload decoded, each metric of a data message read with its birth's datatype.
function decode(n, bytes) {
  const raw = proto.Payload.decode(bytes);
  for (const m of raw.metrics)
    if (!m.datatype && Object.hasOwn(m, 'alias') && n.aliases.has(plain(m.alias))) m.datatype = n.aliases.get(plain(m.alias)).datatype;
  const payload = sparkplug.decodePayload(proto.Payload.encode(raw).finish());
  return { raw, payload, metrics: (payload.metrics ?? []).map((m, k) => metricOut(m, raw.metrics[k])) };
}

function checkSeq(key, n, seq, what) {
  if (n.nextSeq !== null && seq !== n.nextSeq) {
    n.gaps += 1;
    problem(key, `seq gap: ${what} has seq ${seq}, expected ${n.nextSeq}`);
  }
  n.nextSeq = (seq + 1) % 256;
}

function onMessage(topic, bytes) {
  const parts = topic.split('/');
  if (parts[1] === 'STATE') return;
  const [, g, type, edge, device] = parts;
  const key = `${g}/${edge}`;
  const n = nodeOf(key);
  n.messages += 1;
  if (type === 'NCMD' || type === 'DCMD') return;
  let d;
  try {
    d = decode(n, bytes);
  } catch (e) {
    problem(key, `${type} does not decode: ${e.message}`);
    return;
  }
  const seq = plain(d.payload.seq);
  const record = (devId, metrics) => {
    const values = devId === null ? n.nodeMetrics : n.devices.get(devId)?.metrics;
    if (!values) return;
    for (const m of metrics) {
      const name = m.name ?? n.aliases.get(m.alias)?.name;
      if (!m.historical) values.set(name, { value: m.value, type: m.type ?? n.aliases.get(m.alias)?.type, quality: m.quality ?? 192,
                                            unit: m.unit ?? values.get(name)?.unit });
    }
  };
  switch (type) {
  case 'NBIRTH': {
    const bd = d.metrics.find((m) => m.name === 'bdSeq');
    if (!bd) problem(key, 'NBIRTH without bdSeq');
    if (!d.metrics.some((m) => m.name === 'Node Control/Rebirth' && m.value === false))
      problem(key, "NBIRTH without 'Node Control/Rebirth' false");
    if (!(seq >= 0 && seq <= 255)) problem(key, `NBIRTH seq ${seq} is not 0 to 255`);
    Object.assign(n, { online: true, bdSeq: bd ? bd.value : null, births: n.births + 1, aliases: new Map(),
                       devices: new Map(), nodeMetrics: new Map() });
    n.nextSeq = (seq + 1) % 256;
    for (const [k, m] of d.metrics.entries())
      if (m.alias !== undefined) n.aliases.set(m.alias, { name: m.name, datatype: d.raw.metrics[k].datatype, type: m.type });
    record(null, d.metrics);
    print({ event: 'nbirth', node: key, bdSeq: n.bdSeq, seq, metrics: d.metrics });
    return;
  }
  case 'NDEATH': {
    const bd = d.metrics.find((m) => m.name === 'bdSeq');
    const matched = bd !== undefined && bd.value === n.bdSeq;
    print({ event: 'ndeath', node: key, bdSeq: bd ? bd.value : null, matched });
    if (!n.online) return;  // a death of a session already over
    if (!matched) {
      problem(key, `NDEATH bdSeq ${bd ? bd.value : 'none'} is not the NBIRTH's ${n.bdSeq}`);
      return;
    }
    Object.assign(n, { online: false, deaths: n.deaths + 1, nextSeq: null });
    for (const dev of n.devices.values()) dev.online = false;
    return;
  }
  }
  if (!n.online) {
    problem(key, `${type} while the node is not born`);
    return;
  }
  checkSeq(key, n, seq, type);
  switch (type) {
  case 'DBIRTH':
    n.devices.set(device, { online: true, metrics: new Map() });
    for (const [k, m] of d.metrics.entries())
      if (m.alias !== undefined) n.aliases.set(m.alias, { name: m.name, datatype: d.raw.metrics[k].datatype, type: m.type, device });
    record(device, d.metrics);
    print({ event: 'dbirth', node: key, device, seq, metrics: d.metrics });
    return;
  case 'DDEATH': {
    const dev = n.devices.get(device);
    if (!dev || !dev.online) problem(key, `DDEATH of device ${device}, which is not born`);
    else dev.online = false;
    print({ event: 'ddeath', node: key, device, seq });
    return;
  }
  case 'NDATA':
  case 'DDATA': {
    const devId = type === 'DDATA' ? device : null;
    if (devId !== null && !n.devices.get(devId)?.online) problem(key, `DDATA of device ${devId}, which is not born`);
    for (const m of d.metrics) {
      const known = m.alias !== undefined && n.aliases.get(m.alias);
      if (!known || (known.device ?? null) !== devId) problem(key, `${type} names unknown alias ${m.alias}`);
      else m.name = known.name;
    }
    n.values += d.metrics.length;
    record(devId, d.metrics);
    if (!quietData) print({ event: 'data', node: key, device: devId ?? null, seq, metrics: d.metrics });
  }
  }
}

function report() {
  const out = {};
  for (const [key, n] of nodes) {
    const devices = {};
    for (const [id, dev] of n.devices) devices[id] = { online: dev.online, metrics: Object.fromEntries(dev.metrics) };
    out[key] = { online: n.online, bdSeq: n.bdSeq, births: n.births, deaths: n.deaths, messages: n.messages, values: n.values,
                 gaps: n.gaps, problems: n.problems, metrics: Object.fromEntries(n.nodeMetrics), devices };
  }
  print({ event: 'report', nodes: out });
}

let stateTimestamp = Date.now();
const stateTopic = hostId ? `spBv1.0/STATE/${hostId}` : null;
const state = (online) => JSON.stringify({ online, timestamp: stateTimestamp });
const client = mqtt.connect(broker, {
  clean: true,
  protocolVersion: 4,
  reconnectPeriod: 1000,
  clientId: `vxtest-host-${hostId ?? 'observer'}-${process.pid}`,
  will: stateTopic ? { topic: stateTopic, payload: state(false), qos: 1, retain: true } : undefined,
});
client.on('message', onMessage);
client.on('connect', async () => {
  try {
    await client.subscribeAsync([`spBv1.0/${group}/#`, ...(stateTopic ? [stateTopic] : [])], { qos: 1 });
    if (stateTopic) await client.publishAsync(stateTopic, state(true), { qos: 1, retain: true });
    print({ event: 'ready' });
  } catch (e) {
    print({ event: 'error', error: e.message });
  }
});
client.on('error', (e) => print({ event: 'error', error: e.message }));

function command(c) {
  const n = nodes.get(c.node);
  const [g, edge] = (c.node ?? '/').split('/');
  switch (c.cmd) {
  case 'rebirth':
    client.publish(`spBv1.0/${g}/NCMD/${edge}`,
                   Buffer.from(sparkplug.encodePayload({ timestamp: Date.now(), metrics: [{ name: 'Node Control/Rebirth', type: 'Boolean', value: true }] })));
    return;
  case 'write': {
    const known = n && [...n.aliases.entries()].find(([, a]) => a.name === c.metric && a.device === c.device);
    if (!known) {
      print({ event: 'error', error: `no metric ${c.metric} of ${c.node}/${c.device} is born` });
      return;
    }
    const metric = { alias: known[0], type: known[1].type, value: c.value };
    client.publish(`spBv1.0/${g}/DCMD/${edge}/${c.device}`,
                   Buffer.from(sparkplug.encodePayload({ timestamp: Date.now(), metrics: [metric] })));
    return;
  }
  case 'send': {
    const bytes = c.hex !== undefined ? Buffer.from(c.hex, 'hex')
                : c.filler !== undefined ? Buffer.alloc(c.filler, 0xff)
                : Buffer.from(sparkplug.encodePayload(c.payload));
    client.publish(c.topic, bytes, { qos: 1 });
    return;
  }
  case 'online':
  case 'offline':
    if (!stateTopic) return;
    stateTimestamp = Date.now();
    client.publish(stateTopic, state(c.cmd === 'online'), { qos: 1, retain: true });
    return;
  case 'report':
    report();
    return;
  case 'quit':
    quit();
    return;
  }
}

let quitting = false;
async function quit() {
  if (quitting) return;
  quitting = true;
  report();
  if (stateTopic) await client.publishAsync(stateTopic, JSON.stringify({ online: false, timestamp: stateTimestamp }), { qos: 1, retain: true }).catch(() => {});
  await client.endAsync().catch(() => {});
  process.exit(0);
}

const input = createInterface({ input: process.stdin });
input.on('line', (line) => {
  if (!line.trim()) return;
  try {
    command(JSON.parse(line));
  } catch (e) {
    print({ event: 'error', error: `bad command: ${e.message}` });
  }
});
input.on('close', quit);
process.on('SIGTERM', quit);
