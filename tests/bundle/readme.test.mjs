// Every JSON block of the README is a host configuration a user may paste as
// it stands: it must parse, start the program, and carry an endpoint that the
// program accepts once JSON-decoded (or one the host asks the user for).
//
// Needs WENDREL_AGENT (a built Linux wendrel-agent); tests/bundle/run.sh sets it.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';

const agentPath = process.env.WENDREL_AGENT;
if (!agentPath) throw new Error('Set WENDREL_AGENT to the built program (or use run.sh)');

const readme = readFileSync(new URL('../../README.md', import.meta.url), 'utf8');
const blocks = [...readme.matchAll(/^```json\n([\s\S]*?)^```$/gm)].map((match) => ({
  text: match[1],
  line: readme.slice(0, match.index).split('\n').length,
}));

const scratch = mkdtempSync(join(tmpdir(), 'wendrel-readme-'));
const emptyArguments = join(scratch, 'arguments.json');
writeFileSync(emptyArguments, '{}');
after(() => rmSync(scratch, { recursive: true, force: true }));

// On Linux a well-formed endpoint names a socket under /tmp; nothing serves
// the README's example, so a good endpoint gets app_not_running and a
// malformed one (a backslash lost to escaping) invalid_endpoint.
function endpointVerdict(endpoint) {
  const run = spawnSync(agentPath, ['--endpoint', endpoint, 'call', 'wendrel_status', emptyArguments], {
    encoding: 'utf8',
  });
  assert.equal(run.stderr, '');
  return JSON.parse(run.stdout).error?.code;
}

describe('the README', () => {
  it('shows the host configurations as JSON blocks', () => {
    assert.ok(blocks.length >= 3, `${blocks.length} JSON blocks`);
  });

  for (const block of blocks) {
    it(`JSON block at line ${block.line} is a configuration that starts the program`, () => {
      let config;
      assert.doesNotThrow(() => {
        config = JSON.parse(block.text);
      }, `not valid JSON (a backslash is written \\\\ in JSON):\n${block.text}`);
      const servers = config.mcpServers ?? config.servers;
      assert.ok(servers && Object.keys(servers).length > 0, 'no mcpServers or servers');
      const inputs = new Map((config.inputs ?? []).map((input) => [input.id, input]));

      for (const [name, server] of Object.entries(servers)) {
        assert.match(server.command, /(^|[\\/])wendrel-agent(\.exe)?$/, `${name}: the command is not the program`);
        assert.equal(server.args.length, 3, `${name}: ${JSON.stringify(server.args)}`);
        const [option, endpoint, mode] = server.args;
        assert.equal(option, '--endpoint');
        assert.equal(mode, 'mcp');

        const input = /^\$\{input:([^}]+)\}$/.exec(endpoint);
        if (input) {
          assert.equal(inputs.get(input[1])?.type, 'promptString', `${name}: input ${input[1]} is not declared`);
        } else {
          assert.equal(endpointVerdict(endpoint), 'app_not_running', `${name}: endpoint ${endpoint}`);
        }
      }
    });
  }
});
