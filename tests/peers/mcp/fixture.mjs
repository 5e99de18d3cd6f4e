// MCP servers for the client's tests, built on the SDK: over standard streams
// or streamable HTTP on 127.0.0.1.
//
//   node fixture.mjs stdio
//   node fixture.mjs http PORT_FILE [everything]
//
// Tools: echo {message}, slow {} (waits 20 s, logs its cancellation), die {}
// (says so on standard error and exits 1 mid-call), big {bytes}, refuse {}.
// "everything" serves @modelcontextprotocol/server-everything instead.
// Environment: FIXTURE_LOG (a file: cancellations, request headers, pids),
// FIXTURE_IGNORE_TERM=1 (ignore SIGTERM and leave a grandchild that does too),
// FIXTURE_GARBAGE=1 (log lines and broken JSON on standard output first),
// FIXTURE_PORT (the HTTP port; a free one when unset), FIXTURE_LOG_CONNECTIONS=1 (log
// "connection" for each connection the HTTP server accepts).
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";
import { spawn } from "node:child_process";
import { randomUUID, webcrypto } from "node:crypto";
import { appendFileSync, closeSync, constants, openSync, readSync, writeFileSync } from "node:fs";
import http from "node:http";

// Node 18 (Debian 12's) has WebCrypto, but not yet as a global; the SDK's HTTP
// transport calls crypto.randomUUID() for each event stream it opens.
if (!globalThis.crypto) globalThis.crypto = webcrypto;

const log = (line) => {
  if (process.env.FIXTURE_LOG) appendFileSync(process.env.FIXTURE_LOG, line + "\n");
};
log(`pid ${process.pid}`);

// A polite server: on SIGTERM it reads what is already on its input, logs the
// cancellations among it as if it had handled them, and ends. So a test sees
// what the client put on the input before it stopped the server, however the
// signal and the input race inside node. The input is opened anew without
// blocking: what arrives after the signal does not count.
function readRestOfInput() {
  const chunks = [];
  const buf = Buffer.alloc(65536);
  let fd;
  try {
    fd = openSync("/proc/self/fd/0", constants.O_RDONLY | constants.O_NONBLOCK);
  } catch {
    return "";
  }
  for (;;) {
    let n = 0;
    try {
      n = readSync(fd, buf, 0, buf.length, null);
    } catch {
      break; // EAGAIN: nothing more now
    }
    if (n <= 0) break;
    chunks.push(Buffer.from(buf.subarray(0, n)));
  }
  closeSync(fd);
  return Buffer.concat(chunks).toString("utf8");
}

if (process.env.FIXTURE_IGNORE_TERM !== "1" && process.argv[2] === "stdio") {
  process.on("SIGTERM", () => {
    for (const line of readRestOfInput().split("\n")) {
      try {
        const m = JSON.parse(line);
        if (m.method === "notifications/cancelled")
          log(`cancelled ${m.params.requestId} ${Date.now()} ${m.params.reason} (read at SIGTERM)`);
      } catch {}
    }
    process.exit(0);
  });
}

if (process.env.FIXTURE_IGNORE_TERM === "1") {
  process.on("SIGTERM", () => log("ignored SIGTERM"));
  const grandchild = spawn(
    process.execPath,
    ["-e", "process.on('SIGTERM', () => {}); setInterval(() => {}, 1000);"],
    { stdio: "ignore" },
  );
  log(`grandchild ${grandchild.pid}`);
}

const tools = [
  { name: "echo", description: "Echoes the message", inputSchema: { type: "object", properties: { message: { type: "string" } } } },
  { name: "slow", description: "Takes 20 seconds", inputSchema: { type: "object" } },
  { name: "die", description: "Ends the server in the middle of the call", inputSchema: { type: "object" } },
  { name: "big", description: "A text of the given size", inputSchema: { type: "object", properties: { bytes: { type: "number" } } } },
  { name: "refuse", description: "Answers with an error", inputSchema: { type: "object" } },
];

function fixtureServer() {
  const server = new Server({ name: "fixture", version: "1.0.0" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
  server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
    const args = request.params.arguments ?? {};
    switch (request.params.name) {
      case "echo":
        return { content: [{ type: "text", text: `Echo: ${args.message}` }] };
      case "slow":
        return await new Promise((resolve) => {
          const timer = setTimeout(() => resolve({ content: [{ type: "text", text: "slow done" }] }), 20000);
          extra.signal.addEventListener("abort", () => {
            log(`cancelled ${extra.requestId} ${Date.now()} ${extra.signal.reason}`);
            clearTimeout(timer);
            resolve({ content: [{ type: "text", text: "stopped" }] });
          });
          log(`slow started ${Date.now()}`);
        });
      case "die":
        process.stderr.write("dying on purpose\n");
        setTimeout(() => process.exit(1), 10);
        return await new Promise(() => {});
      case "big":
        return { content: [{ type: "text", text: "x".repeat(args.bytes ?? 1000) }] };
      case "refuse":
        return { content: [{ type: "text", text: "no good" }], isError: true };
    }
    throw new Error(`no tool ${request.params.name}`);
  });
  return server;
}

async function makeServer(everything) {
  if (!everything) return fixtureServer();
  const { createServer } = await import("@modelcontextprotocol/server-everything/dist/server/index.js");
  return createServer().server;
}

const [mode, portFile, which] = process.argv.slice(2);
if (mode === "stdio") {
  if (process.env.FIXTURE_GARBAGE === "1")
  {
    process.stdout.write("starting up\n[1,2,3]\n{broken\n\n");
    process.stdout.write(Buffer.from([0xff, 0xfe, 0x0a]));
  }
  await fixtureServer().connect(new StdioServerTransport());
} else {
  const sessions = new Map();
  const httpServer = http.createServer(async (req, res) => {
    log(`headers ${JSON.stringify(req.headers)}`);
    const id = req.headers["mcp-session-id"];
    if (id && !sessions.has(id)) {
      res.writeHead(404).end(JSON.stringify({ jsonrpc: "2.0", error: { code: -32001, message: "Session not found" }, id: null }));
      return;
    }
    let transport = sessions.get(id);
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (sid) => sessions.set(sid, transport),
      });
      await (await makeServer(which === "everything")).connect(transport);
    }
    await transport.handleRequest(req, res);
  });
  if (process.env.FIXTURE_LOG_CONNECTIONS === "1") httpServer.on("connection", () => log("connection"));
  httpServer.listen(Number(process.env.FIXTURE_PORT ?? 0), "127.0.0.1", () => writeFileSync(portFile, String(httpServer.address().port)));
}
