// Drives the built wendrel-agent with the official MCP TypeScript SDK's v1
// client (@modelcontextprotocol/sdk), which speaks the 2025-06-18 handshake.
// The SDK checks every reply against its own schemas, so a reply of the wrong
// shape fails here even where no assertion looks at it.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

import {
  INSTRUCTIONS,
  OFFLINE_PEER,
  ONLINE_PEER,
  assertToolResult,
  catalog,
  catalogNames,
  connectAgent,
  describeAppThatStartsLater,
  describeCallsSideBySide,
  startDemoApp,
} from './support.mjs';

const sdk = { Client, StdioClientTransport };

describe('against an app that implements every tool', { timeout: 60_000 }, () => {
  let app;
  let agent;

  before(async () => {
    app = startDemoApp();
    agent = await connectAgent(await app.endpoint, sdk);
  });

  after(async () => {
    await agent?.close();
    await app?.stop();
  });

  it('completes the handshake with the server identity and instructions', () => {
    assert.deepEqual(agent.client.getServerVersion(), { name: 'wendrel-agent', version: '0.1.0' });
    assert.deepEqual(agent.client.getServerCapabilities(), { tools: { listChanged: true } });
    assert.equal(agent.client.getInstructions(), INSTRUCTIONS);
  });

  it('answers ping', async () => {
    assert.deepEqual(await agent.client.ping(), {});
  });

  it('lists the whole catalog, entries unchanged and in order', async () => {
    const { tools, nextCursor } = await agent.client.listTools();
    assert.equal(nextCursor, undefined);
    assert.deepEqual(tools, catalog);
  });

  it('passes successful results through as structured content and text', async () => {
    const cases = [
      {
        name: 'wendrel_message_send',
        arguments: { requestId: 'req-send-1', peerId: OFFLINE_PEER, text: 'Running late, 10 minutes' },
        check: (result) => {
          assert.equal(result.requestId, 'req-send-1');
          assert.equal(result.peerId, OFFLINE_PEER);
          assert.equal(result.status, 'queued');
          assert.match(result.messageId, /^msg-/);
        },
      },
      {
        name: 'wendrel_peers_list',
        arguments: { limit: 1 },
        check: (result) => assert.deepEqual(result.peers.map((peer) => peer.peerId), [ONLINE_PEER]),
      },
      {
        // Non-ASCII text crosses both hops (stdio and the app's endpoint) as UTF-8.
        name: 'wendrel_history_search',
        arguments: { peerId: ONLINE_PEER, query: 'Grüße 👋 "quoted"\n' },
        check: (result) => {
          assert.equal(result.query, 'Grüße 👋 "quoted"\n');
          assert.deepEqual(result.messages, []);
        },
      },
      {
        name: 'wendrel_status',
        arguments: undefined,
        check: (result) => assert.deepEqual(result.capabilities, catalogNames),
      },
    ];
    for (const { name, arguments: args, check } of cases) {
      const result = await agent.client.callTool({ name, arguments: args });
      assertToolResult(result, false);
      check(result.structuredContent);
    }
  });

  it('returns failed calls as tool results marked as errors', async () => {
    const cases = [
      {
        name: 'wendrel_teleport',
        arguments: { peerId: ONLINE_PEER },
        error: { code: 'unknown_tool', message: 'Unknown Wendrel tool' },
      },
      {
        // The name is checked before the arguments.
        name: 'Wendrel_status',
        arguments: { surplus: true },
        error: { code: 'unknown_tool', message: 'Unknown Wendrel tool' },
      },
      {
        name: 'wendrel_message_send',
        arguments: { peerId: ONLINE_PEER, text: 'no request id' },
        error: { code: 'invalid_arguments', message: 'Missing required argument: requestId' },
      },
      {
        // An error the app itself reports is passed on unchanged.
        name: 'wendrel_peer_trust_get',
        arguments: { peerId: 'peer-000000' },
        error: { code: 'peer_not_found', message: 'No known device has the ID peer-000000' },
      },
    ];
    for (const { name, arguments: args, error } of cases) {
      const result = await agent.client.callTool({ name, arguments: args });
      assertToolResult(result, true);
      assert.deepEqual(result.structuredContent, { error }, name);
    }
  });

  it('refuses a pagination cursor with a JSON-RPC error the SDK accepts', async () => {
    await assert.rejects(agent.client.listTools({ cursor: 'page-2' }), (error) => {
      assert.ok(error instanceof McpError);
      assert.equal(error.code, -32602);
      assert.match(error.message, /No pagination cursor is supported for this catalog/);
      return true;
    });
    // The conversation goes on after the error.
    assert.equal((await agent.client.listTools()).tools.length, catalog.length);
  });

  it('ends with exit code 0 when the client closes, writing nothing to stderr', async () => {
    const ended = await agent.close();
    assert.deepEqual(ended, { code: 0, signal: null });
    assert.equal(agent.stderr(), '');
    agent = undefined;
  });
});

describe('against an app that implements a few tools', { timeout: 60_000 }, () => {
  let app;
  let agent;

  before(async () => {
    // Out of order, repeated, and naming a tool that is not in the catalog.
    app = startDemoApp([
      '--capabilities',
      'wendrel_message_send,wendrel_peers_list,wendrel_frobnicate,wendrel_peers_list,wendrel_peer_trust_get',
    ]);
    agent = await connectAgent(await app.endpoint, sdk);
  });

  after(async () => {
    await agent?.close();
    await app?.stop();
  });

  it('lists only the catalog tools the app reports, plus the status tool', async () => {
    const { tools } = await agent.client.listTools();
    assert.deepEqual(
      tools.map((tool) => tool.name),
      ['wendrel_status', 'wendrel_peers_list', 'wendrel_peer_trust_get', 'wendrel_message_send'],
    );
    assert.deepEqual(tools, catalog.filter((tool) => tools.some((listed) => listed.name === tool.name)));
  });

  it('still forwards a catalog tool that was not listed, and passes on the app\'s refusal', async () => {
    const result = await agent.client.callTool({ name: 'wendrel_settings_get', arguments: {} });
    assertToolResult(result, true);
    assert.equal(result.structuredContent.error.code, 'not_implemented');
  });

  it('reports the app gone: listing narrows to the status tool, calls fail unsubmitted', async () => {
    assert.deepEqual(await app.stop(), { code: 0, signal: null });

    const { tools } = await agent.client.listTools();
    assert.deepEqual(tools.map((tool) => tool.name), ['wendrel_status']);

    const result = await agent.client.callTool({
      name: 'wendrel_message_send',
      arguments: { requestId: 'req-send-2', peerId: ONLINE_PEER, text: 'anyone there?' },
    });
    assertToolResult(result, true);
    assert.equal(result.structuredContent.error.code, 'app_not_running');
    assert.equal(typeof result.structuredContent.error.message, 'string');
    assert.equal(result.structuredContent.requestId, 'req-send-2');
    assert.equal(result.structuredContent.submitted, false);
  });

  it('ends with exit code 0 when the client closes, writing nothing to stderr', async () => {
    const ended = await agent.close();
    assert.deepEqual(ended, { code: 0, signal: null });
    assert.equal(agent.stderr(), '');
    agent = undefined;
  });
});

describeAppThatStartsLater('a client connected before the app starts', (endpoint, listChanged) =>
  connectAgent(endpoint, sdk, { listChanged }),
);

// The v1 client takes request options after the result schema.
describeCallsSideBySide(
  'calls side by side',
  (endpoint) => connectAgent(endpoint, sdk),
  (client, params, options) => client.callTool(params, undefined, options),
);
