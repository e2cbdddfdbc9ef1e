// Runs one MCP conversation through wendrel-agent and shows every message both
// ways. The conversation opens before the demo app runs, as it does when a host
// starts before Wendrel: the bridge offers wendrel_status alone, then tells the
// host by itself once the app is up. Uses nothing but Node itself.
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
// The bridge looks at the app at most once every 2 s while idle; this leaves
// room for a slow start of the demo app on a busy machine.
const NOTICE_LIMIT_MS = 15_000;
const LIST_CHANGED = 'notifications/tools/list_changed';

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

// A child whose stdout is read line by line; each line keeps the time it came.
function start(path, args) {
  const child = spawn(path, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(child);
  // A child that has gone shows up as a missing reply; a write to it must not crash us.
  child.stdin.on('error', () => {});
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  const waiting = [];
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (text) => {
    const line = { text, at: performance.now() };
    if (waiting.length) waiting.shift()(line);
    else lines.push(line);
  });
  child.once('error', (error) => fail(`cannot start ${path}: ${error.message}`));
  const nextLine = (what, limitMs = REPLY_LIMIT_MS) =>
    lines.length
      ? Promise.resolve(lines.shift())
      : new Promise((resolve, reject) => {
          const take = (line) => {
            clearTimeout(timer);
            resolve(line);
          };
          const timer = setTimeout(() => {
            waiting.splice(waiting.indexOf(take), 1);
            reject(new Error(`no ${what} within ${Math.round(limitMs)} ms`));
          }, limitMs);
          waiting.push(take);
          exited.then((how) => reject(new Error(`${path} ended (${how}) before its ${what}`)));
        });
  return { child, exited, nextLine };
}

// A line from the bridge is a reply (it has an id) or a notification of its own.
async function nextMessage(agent, what, limitMs) {
  const { text, at } = await agent.nextLine(what, limitMs);
  return { message: JSON.parse(text), at };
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

// Sends one message and, for a request, reads up to its reply, showing any
// notification the bridge writes first. `notified` says whether a
// tools/list_changed must come before this reply; any other notification, or
// none where one is due, is a problem.
async function send(agent, caption, message, expect, { notified = false } = {}) {
  console.log(`\n${bold(`── ${caption}`)}`);
  const isRequest = message.method !== undefined && !message.method.startsWith('notifications/');
  const framed = { jsonrpc: '2.0', ...(isRequest ? { id: nextId++ } : {}), ...message };
  show('agent → bridge', framed);
  agent.child.stdin.write(`${JSON.stringify(framed)}\n`);
  if (!isRequest) {
    console.log(dim('(a notification: no reply)'));
    return;
  }
  const notices = [];
  let reply;
  for (;;) {
    ({ message: reply } = await nextMessage(agent, `reply to ${message.method}`));
    if (reply.id !== undefined) break;
    show('bridge → agent (notification)', reply);
    notices.push(reply);
  }
  if (notified && notices.length) console.log(dim('(the call found the change, so the notification comes first)'));
  show('bridge → agent', message.method === 'tools/list' ? shortenListing(reply) : shortenText(reply));
  if (message.method === 'tools/list') {
    const count = reply.result.tools.length;
    console.log(dim(`(${count} tool${count === 1 ? '' : 's'}; input schemas and annotations left out of this view)`));
  }
  const wanted = notified ? [LIST_CHANGED] : [];
  const got = notices.map((notice) => notice.method);
  const trouble =
    (reply.id === framed.id ? undefined : `the reply has id ${JSON.stringify(reply.id)}, not ${framed.id}`) ??
    (JSON.stringify(got) === JSON.stringify(wanted)
      ? undefined
      : `notifications before the reply: ${JSON.stringify(got)}, expected ${JSON.stringify(wanted)}`) ??
    expect(reply);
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

const lists = (count) => (reply) =>
  succeeds(reply) ?? (reply.result.tools.length === count ? undefined : `${reply.result.tools.length} tools listed`);

// A name of this run's own, so that the host can be given the endpoint before the app exists.
const appName = `Wendrel.Agent.demo-${process.pid}`;
const endpoint = `\\\\.\\pipe\\${appName}`;
console.log(bold('The Wendrel app is not running yet; the host starts the bridge anyway.'));
console.log(dim(`Starting: ${agentPath} --endpoint ${endpoint} mcp`));
const agent = start(agentPath, ['--endpoint', endpoint, 'mcp']);

try {
  await send(
    agent,
    'The host opens the conversation (the bridge declares tools.listChanged)',
    {
      method: 'initialize',
      params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'wendrel-demo', version: '1.0.0' } },
    },
    (reply) =>
      succeeds(reply) ??
      (reply.result.capabilities?.tools?.listChanged === true ? undefined : 'tools.listChanged is not declared'),
  );
  await send(agent, 'The host confirms the handshake', { method: 'notifications/initialized' });
  await send(
    agent,
    'The host asks which tools there are: the app is not running yet, so the bridge offers wendrel_status alone',
    { method: 'tools/list' },
    (reply) => lists(1)(reply) ?? (reply.result.tools[0].name === 'wendrel_status' ? undefined : 'not wendrel_status'),
  );
  console.log(dim('(an agent calling it now learns that the app is not running; the bridge keeps an eye out for it)'));

  console.log(`\n${bold('── The user starts the app; the host sends nothing and waits')}`);
  console.log(dim(`Starting: ${demoPath} --name ${appName}`));
  const startedAt = performance.now();
  const demo = start(demoPath, ['--name', appName]);
  const listening = await demo.nextLine('endpoint line', NOTICE_LIMIT_MS);
  if (listening.text.replace(/\r$/, '') !== endpoint) throw new Error(`the demo app serves ${listening.text}`);
  console.log(dim(`demo app listening on ${endpoint}`));
  const { message: notice, at } = await nextMessage(
    agent,
    'tools/list_changed notification',
    Math.max(0, NOTICE_LIMIT_MS - (performance.now() - startedAt)),
  );
  show('bridge → agent (notification)', notice);
  if (notice.id !== undefined || notice.method !== LIST_CHANGED) throw new Error(`not a ${LIST_CHANGED}`);
  const seconds = (ms) => `${(Math.max(0, ms) / 1000).toFixed(1)} s`;
  console.log(
    dim(
      `(came by itself ${seconds(at - listening.at)} after the app began listening: ` +
        'while it offers wendrel_status alone, the bridge looks at the app every 2 s)',
    ),
  );

  await send(agent, 'The host lists the tools again: now the app offers them all', { method: 'tools/list' }, lists(34));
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
    'Look up the earlier request with the app gone (a failed call changes nothing else)',
    call('wendrel_request_get', { requestId: 'demo-send-0001' }),
    toolFailsWith('app_not_running'),
  );
  await send(
    agent,
    'Read the app status with the app gone: the bridge tells the host the tools went with it',
    call('wendrel_status', {}),
    toolFailsWith('app_not_running'),
    { notified: true },
  );
  await send(agent, 'The host lists the tools again: wendrel_status alone', { method: 'tools/list' }, lists(1));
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
