// Drives `vexmoor --rpc` with a real JSON-RPC 2.0 client (the json-rpc-2.0 package): sends
// one prompt and answers every `session.permission` request by the first rule of
// RPC_ANSWERS ("word:decision,word:decision,...") whose word the request's summary holds
// (else "allow"). Prints one JSON line of the result and the requests seen, then "exit N".
const { spawn } = require("child_process");
const { JSONRPCServer, JSONRPCClient, JSONRPCServerAndClient } = require("json-rpc-2.0");

const [program, ...args] = process.argv.slice(2);
const rules = (process.env.RPC_ANSWERS || "")
  .split(",")
  .filter((r) => r.includes(":"))
  .map((r) => r.split(":"));
const child = spawn(program, args, { stdio: ["pipe", "pipe", "inherit"] });
const peer = new JSONRPCServerAndClient(
  new JSONRPCServer(),
  new JSONRPCClient((message) => {
    child.stdin.write(JSON.stringify(message) + "\n");
  })
);

const permissions = [];
peer.addMethod("session.permission", (params) => {
  permissions.push({ summary: params.summary, why: params.why,
                     offer_auto: params.offer_auto, offer_yolo: params.offer_yolo });
  const rule = rules.find(([word]) => (params.summary || "").includes(word));
  return { decision: rule ? rule[1] : "allow" };
});
peer.addMethod("session.progress", () => {});

let pending = "";
child.stdout.on("data", (chunk) => {
  pending += chunk.toString("utf8");
  let nl;
  while ((nl = pending.indexOf("\n")) >= 0) {
    const line = pending.slice(0, nl);
    pending = pending.slice(nl + 1);
    if (line.trim() !== "") peer.receiveAndSend(JSON.parse(line));
  }
});

(async () => {
  const out = {};
  out.prompt = await peer.request("session.prompt", { text: process.env.RPC_PROMPT || "go" });
  out.permissions = permissions;
  console.log(JSON.stringify(out));
  child.stdin.end();
  child.on("exit", (code) => console.log("exit " + code));
})().catch((e) => {
  console.log("failed " + e);
  child.kill();
});
