// server-everything's own streamable HTTP server, as `mcp-server-everything
// streamableHttp` runs it, but held to 127.0.0.1 and written to PORT_FILE once
// it listens.
//
//   node everything_http.mjs PORT_FILE [PORT]
//
// PORT 0 (the default) takes a free port.
import { webcrypto } from "node:crypto";
import { writeFileSync } from "node:fs";
import net from "node:net";

// Node 18 (Debian 12's) has WebCrypto, but not yet as a global; the SDK's HTTP
// transport calls crypto.randomUUID() for each event stream it opens.
if (!globalThis.crypto) globalThis.crypto = webcrypto;

const [portFile, port] = process.argv.slice(2);
process.env.PORT = port || "0";
// The server listens on every interface; a test stays on loopback.
const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (p, ...rest) {
  const done = rest.find((a) => typeof a === "function");
  this.once("listening", () => writeFileSync(portFile, String(this.address().port)));
  return listen.call(this, p, "127.0.0.1", ...(done ? [done] : []));
};
await import("@modelcontextprotocol/server-everything/dist/transports/streamableHttp.js");
