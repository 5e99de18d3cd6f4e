#!/usr/bin/env node
// A stand-in for the `claude` program whose side of the tool server "c" is the MCP SDK's own
// Client: it speaks the stream-json line protocol like tests/stubs/fake-claude, but lists our
// tools and calls them through the SDK, which checks every answer against the MCP schemas.
// FAKE_CLAUDE_SCENARIO (JSON) names the call: {"call":{"name":..,"arguments":{..}},"text":..}.
// What it saw goes to FAKE_CLAUDE_LOG as JSON lines.
import { appendFileSync, readFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";

const scenario = process.env.FAKE_CLAUDE_SCENARIO
  ? JSON.parse(readFileSync(process.env.FAKE_CLAUDE_SCENARIO, "utf8"))
  : {};
const log = (entry) => {
  if (process.env.FAKE_CLAUDE_LOG)
    appendFileSync(process.env.FAKE_CLAUDE_LOG, JSON.stringify({ ...entry, pid: process.pid }) + "\n");
};
const out = (obj) => process.stdout.write(JSON.stringify(obj) + "\n");
const event = (e) => out({ type: "stream_event", event: e });

let counter = 0;
const waiting = new Map(); // request id -> resolve of its control response
function request(body) {
  const id = `sdk-${++counter}`;
  out({ type: "control_request", request_id: id, request: body });
  return new Promise((resolve) => waiting.set(id, resolve));
}

// The SDK's messages to the server "c" go out as mcp_message control requests; a
// notification's answer is dropped, a request's answer is handed back to the SDK.
class ControlTransport {
  async start() {}
  async close() {}
  async send(message) {
    const answer = await request({ subtype: "mcp_message", server_name: "c", message });
    if (message.id !== undefined) this.onmessage?.(answer.response.mcp_response);
  }
}

function message_start(id) {
  event({ type: "message_start", message: { id, type: "message", role: "assistant", model: "m1",
    content: [], usage: { input_tokens: 10, output_tokens: 1 } } });
}

async function turn() {
  const client = new Client({ name: "fake-claude-mcp", version: "1.0.0" });
  await client.connect(new ControlTransport());
  const listed = await client.listTools();
  log({ tools: listed.tools.map((t) => t.name) });
  const call = scenario.call;
  message_start("msg_t");
  event({ type: "content_block_start", index: 0, content_block: {
    type: "tool_use", id: "toolu_1", name: `mcp__c__${call.name}`, input: {} } });
  event({ type: "content_block_delta", index: 0, delta: {
    type: "input_json_delta", partial_json: JSON.stringify(call.arguments) } });
  event({ type: "content_block_stop", index: 0 });
  event({ type: "message_delta", delta: { stop_reason: "tool_use" }, usage: { output_tokens: 5 } });
  event({ type: "message_stop" });
  const permission = await request({ subtype: "can_use_tool", tool_name: `mcp__c__${call.name}`,
    input: call.arguments });
  log({ permission: permission.response });
  const result = await client.callTool({ name: call.name, arguments: call.arguments,
    _meta: { "claudecode/toolUseId": "toolu_1" } });
  log({ tool_result: result });
  message_start("msg_1");
  event({ type: "content_block_start", index: 0, content_block: { type: "text", text: "" } });
  event({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text: scenario.text } });
  event({ type: "content_block_stop", index: 0 });
  event({ type: "message_delta", delta: { stop_reason: "end_turn" }, usage: { output_tokens: 5 } });
  event({ type: "message_stop" });
  out({ type: "result", subtype: "success", is_error: false, result: scenario.text });
}

log({ start: true, argv: process.argv.slice(2) });
const lines = createInterface({ input: process.stdin });
lines.on("line", (line) => {
  log({ in: line });
  const msg = JSON.parse(line);
  if (msg.type === "control_response") {
    const r = msg.response;
    const resolve = waiting.get(r.request_id);
    waiting.delete(r.request_id);
    resolve?.(r);
  } else if (msg.type === "control_request") {
    const body = msg.request.subtype === "initialize"
      ? { account: { email: "a@example.com", subscriptionType: "max", tokenSource: "claude.ai" },
          models: [{ value: "m1", displayName: "M1", description: "first" }] }
      : {};
    out({ type: "control_response", response: { subtype: "success", request_id: msg.request_id,
      response: body } });
  } else if (msg.type === "user") {
    turn().catch((e) => {
      log({ error: String(e) });
      out({ type: "result", subtype: "error_during_execution", is_error: true, result: String(e) });
    });
  }
});
lines.on("close", () => process.exit(0));
