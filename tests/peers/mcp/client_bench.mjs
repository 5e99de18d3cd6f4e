// The SDK's own Client calling the fixture's echo tool over standard streams, for
// the MCP client benchmark: prints the median call in microseconds.
//
//   node client_bench.mjs CALLS
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { fileURLToPath } from "node:url";

const calls = Number(process.argv[2] ?? 10000);
const fixture = fileURLToPath(new URL("./fixture.mjs", import.meta.url));
const client = new Client({ name: "bench", version: "1.0.0" });
await client.connect(new StdioClientTransport({ command: process.execPath, args: [fixture, "stdio"] }));
await client.callTool({ name: "echo", arguments: { message: "hi" } });
const us = [];
for (let i = 0; i < calls; i++) {
  const t = process.hrtime.bigint();
  const r = await client.callTool({ name: "echo", arguments: { message: "hi" } });
  us.push(Number(process.hrtime.bigint() - t) / 1000);
  if (r.content[0].text !== "Echo: hi") throw new Error("unexpected answer");
}
us.sort((a, b) => a - b);
console.log(us[Math.floor(us.length / 2)].toFixed(1));
await client.close();
