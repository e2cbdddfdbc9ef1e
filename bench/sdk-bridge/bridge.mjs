// The benchmark peer: the program's mcp mode as a bridge built on the
// official MCP TypeScript SDK would write it. It checks the arguments against
// the catalog's input schema with the SDK's own validator (ajv), sends the
// same request line to the app over a fresh connection and answers with the
// same tool result, text item and structuredContent. Error paths are kept
// short: the benchmark only sends valid calls.
//
//   node bridge.mjs --endpoint '\\.\pipe\NAME' CATALOG_JSON
import fs from 'node:fs';
import net from 'node:net';
import process from 'node:process';

import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';

const [flag, endpoint, catalogPath] = process.argv.slice(2);
const prefix = '\\\\.\\pipe\\';
if (flag !== '--endpoint' || !endpoint?.startsWith(prefix) || !catalogPath) {
  process.stderr.write('usage: node bridge.mjs --endpoint \\\\.\\pipe\\NAME CATALOG_JSON\n');
  process.exit(2);
}
const socketPath = `/tmp/CoreFxPipe_${endpoint.slice(prefix.length)}`;

const catalog = JSON.parse(fs.readFileSync(catalogPath, 'utf8'));
const validator = new AjvJsonSchemaValidator();
// Compiled once, as a long-lived server would.
const validators = new Map(catalog.tools.map((tool) => [tool.name, validator.getValidator(tool.inputSchema)]));
const tools = catalog.tools.map(({ name, description, inputSchema, annotations }) => ({
  name,
  description,
  inputSchema,
  annotations,
}));

function toolResult(value, isError) {
  return { content: [{ type: 'text', text: JSON.stringify(value) }], isError, structuredContent: value };
}

function errorResult(code, message) {
  return toolResult({ error: { code, message } }, true);
}

// One exchange over a fresh connection: one request line out, one reply line
// back. Node cannot read the peer's credentials, so the socket file's owner
// stands in for the program's peer-owner check.
function exchange(line) {
  return new Promise((resolve, reject) => {
    if (fs.statSync(socketPath).uid !== process.getuid()) {
      reject(new Error('app socket owned by another user'));
      return;
    }
    const socket = net.createConnection(socketPath);
    const chunks = [];
    socket.on('connect', () => socket.write(line));
    socket.on('data', (chunk) => {
      const lf = chunk.indexOf(10);
      if (lf < 0) {
        chunks.push(chunk);
        return;
      }
      chunks.push(chunk.subarray(0, lf));
      socket.destroy();
      resolve(Buffer.concat(chunks).toString('utf8'));
    });
    socket.on('error', reject);
    socket.on('end', () => reject(new Error('app closed the connection')));
  });
}

const server = new Server({ name: 'wendrel-sdk-bridge', version: '1.0.0' }, { capabilities: { tools: {} } });

server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));

server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const { name, arguments: args = {} } = request.params;
  const validate = validators.get(name);
  if (!validate) return errorResult('unknown_tool', 'Unknown Wendrel tool');
  const checked = validate(args);
  if (!checked.valid) return errorResult('invalid_arguments', checked.errorMessage);
  let reply;
  try {
    reply = JSON.parse(await exchange(`${JSON.stringify({ arguments: args, method: name, version: 1 })}\n`));
  } catch (error) {
    return errorResult('app_unavailable', String(error));
  }
  if (reply === null || typeof reply !== 'object' || reply.version !== 1) {
    return errorResult('invalid_response', 'Local app returned an invalid envelope');
  }
  if ('error' in reply) return toolResult({ error: reply.error }, true);
  if (reply.result === null || typeof reply.result !== 'object' || Array.isArray(reply.result)) {
    return errorResult('invalid_response', 'Local app returned a non-object result');
  }
  return toolResult(reply.result, false);
});

await server.connect(new StdioServerTransport());
