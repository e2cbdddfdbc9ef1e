// Drives the built wendrel-agent with the official MCP TypeScript SDK's v2
// client (@modelcontextprotocol/client) in each of its version-negotiation
// modes:
//   legacy   its default: the 2025-06-18 initialize handshake;
//   auto     probes with server/discover and takes the 2026-07-28 era when the
//            server offers it, else falls back to initialize;
//   pinned   2026-07-28 or nothing: no fallback.
// On stdio the probing modes ask a short-lived sibling process first, then
// start the process they keep; once the server has taken the 2026-07-28 era
// that process sees no initialize at all.
// The client checks every reply against its own schemas, so a reply of the
// wrong shape fails here even where no assertion looks at it.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { Client, ProtocolError } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

import {
  INSTRUCTIONS,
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

const MODERN = '2026-07-28';
const LEGACY = '2025-06-18';

// A silent probe would otherwise wait out the client's 60 s request timeout,
// longer than a test group may take.
const probe = { timeoutMs: 10_000 };

const modes = [
  // No versionNegotiation option: the client's default.
  { title: 'legacy negotiation (the default)', options: undefined, version: LEGACY, era: 'legacy' },
  {
    title: 'auto negotiation',
    options: { versionNegotiation: { mode: 'auto', probe } },
    version: MODERN,
    era: 'modern',
  },
  {
    title: `negotiation pinned to ${MODERN}`,
    options: { versionNegotiation: { mode: { pin: MODERN }, probe } },
    version: MODERN,
    era: 'modern',
  },
];

// Out of catalog order, repeated, and naming a tool that is not in the catalog.
const REPORTED = ['wendrel_message_send', 'wendrel_peers_list', 'wendrel_frobnicate', 'wendrel_peers_list'];
const LISTED = ['wendrel_status', 'wendrel_peers_list', 'wendrel_message_send'];

for (const { title, options, version, era } of modes) {
  describe(`v2 client, ${title}, against an app that implements a few tools`, { timeout: 60_000 }, () => {
    let app;
    let agent;

    before(async () => {
      app = startDemoApp(['--capabilities', REPORTED.join(',')]);
      agent = await connectAgent(await app.endpoint, sdk, options);
    });

    after(async () => {
      await agent?.close();
      await app?.stop();
    });

    it(`settles on protocol version ${version} with the server identity and instructions`, () => {
      const { client } = agent;
      assert.equal(client.getNegotiatedProtocolVersion(), version);
      assert.equal(client.getProtocolEra(), era);
      assert.deepEqual(client.getServerVersion(), { name: 'wendrel-agent', version: '0.1.0' });
      assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: true } });
      assert.equal(client.getInstructions(), INSTRUCTIONS);
      if (era === 'modern') {
        // What the probe got back from server/discover.
        const discover = client.getDiscoverResult();
        assert.deepEqual(discover.supportedVersions, [MODERN]);
        assert.deepEqual(discover.capabilities, { tools: { listChanged: true } });
      } else {
        assert.equal(client.getDiscoverResult(), undefined);
      }
    });

    it('lists the status tool and the catalog tools the app reports, in catalog order, entries unchanged', async () => {
      const { tools, nextCursor } = await agent.client.listTools();
      assert.equal(nextCursor, undefined);
      assert.deepEqual(tools.map((tool) => tool.name), LISTED);
      assert.deepEqual(tools, catalog.filter((tool) => LISTED.includes(tool.name)));
    });

    it('passes successful results through as structured content and text', async () => {
      const cases = [
        {
          name: 'wendrel_peers_list',
          arguments: { limit: 1 },
          check: (result) => assert.deepEqual(result.peers.map((peer) => peer.peerId), [ONLINE_PEER]),
        },
        {
          // Non-ASCII text crosses both hops as UTF-8.
          name: 'wendrel_message_send',
          arguments: { requestId: 'req-send-1', peerId: ONLINE_PEER, text: 'Grüße 👋 "quoted"\n' },
          check: (result) => {
            assert.equal(result.requestId, 'req-send-1');
            assert.equal(result.peerId, ONLINE_PEER);
          },
        },
        {
          name: 'wendrel_status',
          arguments: undefined,
          check: (result) => assert.deepEqual(result.capabilities, REPORTED),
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
          name: 'wendrel_message_send',
          arguments: { peerId: ONLINE_PEER, text: 'no request id' },
          error: { code: 'invalid_arguments', message: 'Missing required argument: requestId' },
        },
        {
          // A catalog tool the app did not report is still forwarded; the
          // app's refusal comes back unchanged.
          name: 'wendrel_settings_get',
          arguments: {},
          error: { code: 'not_implemented', message: 'This app does not implement wendrel_settings_get' },
        },
      ];
      for (const { name, arguments: args, error } of cases) {
        const result = await agent.client.callTool({ name, arguments: args });
        assertToolResult(result, true);
        assert.deepEqual(result.structuredContent, { error }, name);
      }
    });

    it('refuses a pagination cursor with a JSON-RPC error the client accepts', async () => {
      await assert.rejects(agent.client.listTools({ cursor: 'page-2' }), (error) => {
        assert.ok(error instanceof ProtocolError, `not a ProtocolError: ${error}`);
        assert.equal(error.code, -32602);
        assert.match(error.message, /No pagination cursor is supported for this catalog/);
        return true;
      });
      // The conversation goes on after the error.
      assert.deepEqual((await agent.client.listTools()).tools.map((tool) => tool.name), LISTED);
    });

    // The listing follows the app's live capabilities (a server that let the
    // client cache it would keep offering the app's tools here).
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
}

// On a 2026-07-28 connection the client opens a subscriptions/listen for tool
// changes as part of connecting, because server/discover advertised
// tools.listChanged; the notifications arrive on that subscription. (Auto
// negotiation ends on the same connection as pinned.)
for (const { title, options, era } of modes.filter(({ options }) => options?.versionNegotiation.mode !== 'auto')) {
  describeAppThatStartsLater(
    `v2 client, ${title}, connected before the app starts`,
    (endpoint, listChanged) => connectAgent(endpoint, sdk, { ...options, listChanged }),
    (agentOf) => {
      it(era === 'modern' ? 'has its tools subscription acknowledged' : 'opens no subscription', () => {
        const subscription = agentOf().client.autoOpenedSubscription;
        if (era === 'modern') assert.deepEqual(subscription.honoredFilter, { toolsListChanged: true });
        else assert.equal(subscription, undefined);
      });
    },
  );
}

// Both eras carry a cancellation on stdio as notifications/cancelled. (Auto
// negotiation ends on the same connection as pinned.)
for (const { title, options } of modes.filter(({ options }) => options?.versionNegotiation.mode !== 'auto')) {
  describeCallsSideBySide(
    `v2 client, ${title}, with calls side by side`,
    (endpoint) => connectAgent(endpoint, sdk, options),
    (client, params, requestOptions) => client.callTool(params, requestOptions),
  );
}
