// Runs one MCP conversation through wendrel-agent against the demo app and
// shows every message both ways. Uses nothing but Node itself.
//   node conversation.mjs <wendrel-agent> <wendrel-demo-app>
// Exits non-zero when the program does not answer as expected.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

const [agentPath, demoPath] = process.argv.slice(2);
if (!agentPath || !demoPath) {
  console.error('usage: node conversation.mjs <wendrel-agent> <wendrel-demo-app>');
  process.exit(2);
}

// Longer than the program's own 30-second exchange deadline.
const REPLY_LIMIT_MS = 40_000;

const tty = process.stdout.isTTY;
const paint = (code) => (text) => (tty ? `\x1b[${code}m${text}\x1b[0m` : text);
const bold = paint('1');
const dim = paint('2');
const cyan = paint('36');
const green = paint('32');
const red = paint('31');

const children = [];
process.on('exit', () => {
  for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill();
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130));

// A child whose stdout is read line by line.
function start(path, args) {
  const child = spawn(path, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(child);
  // A child that has gone shows up as a missing reply; a write to it must not crash us.
  child.stdin.on('error', () => {});
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  const waiting = [];
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (waiting.length) waiting.shift()(line);
    else lines.push(line);
  });
  child.once('error', (error) => fail(`cannot start ${path}: ${error.message}`));
  const nextLine = (what) =>
    lines.length
      ? Promise.resolve(lines.shift())
      : new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error(`no ${what} within ${REPLY_LIMIT_MS} ms`)), REPLY_LIMIT_MS);
          waiting.push((line) => {
            clearTimeout(timer);
            resolve(line);
          });
          exited.then((how) => reject(new Error(`${path} ended (${how}) before its ${what}`)));
        });
  return { child, exited, nextLine };
}

function fail(message) {
  console.error(red(`demo failed: ${message}`));
  process.exit(1);
}

function show(label, value) {
  console.log(cyan(label));
  console.log(JSON.stringify(value, null, 2));
}

// The listing is long; the view keeps each tool's name and description.
function shortenListing(reply) {
  const tools = reply?.result?.tools;
  if (!Array.isArray(tools)) return reply;
  const view = structuredClone(reply);
  view.result.tools = tools.map((tool) => `${tool.name}: ${tool.description}`);
  return view;
}

// A long text element only repeats the structured content; the view says so
// instead of printing it twice.
function shortenText(reply) {
  const element = reply?.result?.content?.[0];
  if (typeof element?.text !== 'string' || element.text.length <= 200) return reply;
  if (JSON.stringify(JSON.parse(element.text)) !== JSON.stringify(reply.result.structuredContent)) return reply;
  const view = structuredClone(reply);
  view.result.content[0].text = `(${element.text.length} characters: structuredContent below, as compact JSON text)`;
  return view;
}

const problems = [];
let nextId = 1;

async function send(agent, caption, message, expect) {
  console.log(`\n${bold(`── ${caption}`)}`);
  const isRequest = message.method !== undefined && !message.method.startsWith('notifications/');
  const framed = { jsonrpc: '2.0', ...(isRequest ? { id: nextId++ } : {}), ...message };
  show('agent → bridge', framed);
  agent.child.stdin.write(`${JSON.stringify(framed)}\n`);
  if (!isRequest) {
    console.log(dim('(a notification: no reply)'));
    return;
  }
  const line = await agent.nextLine(`reply to ${message.method}`);
  const reply = JSON.parse(line);
  show('bridge → agent', message.method === 'tools/list' ? shortenListing(reply) : shortenText(reply));
  if (message.method === 'tools/list') {
    console.log(dim(`(${reply.result.tools.length} tools; input schemas and annotations left out of this view)`));
  }
  const trouble = expect(reply);
  if (trouble) {
    console.log(red(`unexpected: ${trouble}`));
    problems.push(`${caption}: ${trouble}`);
  }
}

const succeeds = (reply) => (reply.result ? undefined : `a JSON-RPC error: ${JSON.stringify(reply.error)}`);
const toolSucceeds = (reply) =>
  reply.result?.isError === false ? undefined : `a failed tool result: ${JSON.stringify(reply.result ?? reply.error)}`;
const toolFailsWith = (code) => (reply) => {
  const got = reply.result?.isError === true && reply.result.structuredContent?.error?.code;
  return got === code ? undefined : `expected the error code ${code}, got ${JSON.stringify(reply.result ?? reply.error)}`;
};
const call = (name, args) => ({ method: 'tools/call', params: { name, arguments: args } });

const demo = start(demoPath, []);
const endpoint = (await demo.nextLine('endpoint line').catch((error) => fail(error.message))).replace(/\r$/, '');
console.log(bold(`Demo app listening on ${endpoint}`));
console.log(dim(`Starting: ${agentPath} --endpoint ${endpoint} mcp`));
const agent = start(agentPath, ['--endpoint', endpoint, 'mcp']);

try {
  await send(
    agent,
    'The host opens the conversation',
    {
      method: 'initialize',
      params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'wendrel-demo', version: '1.0.0' } },
    },
    succeeds,
  );
  await send(agent, 'The host confirms the handshake', { method: 'notifications/initialized' });
  await send(agent, 'The host asks which tools there are (the bridge asks the app)', { method: 'tools/list' }, (reply) =>
    succeeds(reply) ?? (reply.result.tools.length === 34 ? undefined : `${reply.result.tools.length} tools listed`),
  );
  await send(agent, 'Read the app status', call('wendrel_status', {}), toolSucceeds);
  await send(agent, 'List the known devices', call('wendrel_peers_list', { limit: 10 }), toolSucceeds);
  await send(agent, 'Read a conversation', call('wendrel_history_list', { peerId: 'peer-3f9c2a', limit: 2 }), toolSucceeds);
  await send(
    agent,
    'Send a message to a device that is offline (it is queued, not delivered)',
    call('wendrel_message_send', { requestId: 'demo-send-0001', peerId: 'peer-8b41d7', text: 'Back in 10 minutes.' }),
    toolSucceeds,
  );
  await send(
    agent,
    'Invalid arguments: no requestId (refused by the bridge, nothing reaches the app)',
    call('wendrel_message_send', { peerId: 'peer-8b41d7', text: 'Hello?' }),
    toolFailsWith('invalid_arguments'),
  );
  await send(
    agent,
    'A device the app does not know (the app reports the error)',
    call('wendrel_peer_trust_get', { peerId: 'peer-000000' }),
    toolFailsWith('peer_not_found'),
  );

  console.log(`\n${bold('── Stopping the demo app')}`);
  demo.child.stdin.end();
  console.log(dim(`demo app exited with ${await demo.exited}`));

  await send(
    agent,
    'Look up the earlier request with the app gone',
    call('wendrel_request_get', { requestId: 'demo-send-0001' }),
    toolFailsWith('app_not_running'),
  );
} catch (error) {
  fail(error.message);
}

console.log(`\n${bold('── The host closes the conversation (end of input)')}`);
agent.child.stdin.end();
const agentEnd = await agent.exited;
console.log(dim(`wendrel-agent exited with ${agentEnd}`));
if (agentEnd !== 0) problems.push(`wendrel-agent exited with ${agentEnd}`);

if (problems.length) fail(problems.join('; '));
console.log(green('\nDemo finished: every reply was as expected.'));
