// An MCP server over standard input and output that misbehaves on demand, for what real
// servers will not do when asked. The first argument names the behaviour:
//   normal             a plain server
//   banner             prints a line of text before its first JSON line
//   crlf               ends every line with a carriage return and a line feed
//   silent             reads its input and never answers
//   exit-on-initialize exits when the initialize request arrives
//   init-error         refuses initialize with an error message
//   init-error-bare    refuses initialize with an error that has no message
//   tools-object       lists its tools as an object instead of an array
//   tools-error        refuses tools/list
//   unknown-ids        precedes every answer with messages that answer no request
//   sleeper            a plain server that leaves a child process of its own running
//   record LOG         a plain server that appends every line it receives to LOG, read by a
//                      process outside the server's process group, so the lines that reached
//                      its input are still seen after the group is killed
// Tools of every plain server: echo, fail (isError), error (JSON-RPC error), slow (answered
// only when the next request arrives, before it), flood (one line of 6 MiB) and exit.
import { spawn } from "node:child_process";
import { appendFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const [mode, log] = process.argv.slice(2);
const ending = mode === "crlf" ? "\r\n" : "\n";
const write = (message) => process.stdout.write(JSON.stringify(message) + ending);
const answer = (id, result) => write({ jsonrpc: "2.0", id, result });
const refuse = (id, error) => write({ jsonrpc: "2.0", id, error });

const tools = ["echo", "fail", "error", "slow", "flood", "exit"].map((name) => ({
    name,
    description: `The ${name} tool`,
    inputSchema: { type: "object", properties: { message: { type: "string" } } },
}));

if (mode === "record") {
    // The reader runs in a session of its own and shares this process's input and output.
    spawn(process.execPath, [fileURLToPath(import.meta.url), "record-reader", log], {
        detached: true,
        stdio: "inherit",
    });
    setInterval(() => {}, 1 << 30);
} else {
    serve();
}

function serve() {
    if (mode === "sleeper")
        spawn("sleep", ["300"], { stdio: "ignore" });
    if (mode === "banner")
        process.stdout.write("Fake MCP server 1.0 ready\n");

    let late = null; // the id of a slow call, answered before the next request
    const input = createInterface({ input: process.stdin });
    input.on("close", () => process.exit(0));
    input.on("line", (line) => {
        if (mode === "record-reader")
            appendFileSync(log, line + "\n");
        if (mode === "silent")
            return;
        let message;
        try {
            message = JSON.parse(line);
        } catch {
            return;
        }
        if (message.id === undefined)
            return;
        if (late !== null) {
            answer(late, { content: [{ type: "text", text: "late" }] });
            late = null;
        }
        if (mode === "unknown-ids") {
            write({ jsonrpc: "2.0", id: message.id + 1000, result: { tools: "wrong" } });
            write({ jsonrpc: "2.0", id: String(message.id), result: { tools: "wrong" } });
            write({ jsonrpc: "2.0", id: null, error: { code: -32700, message: "wrong" } });
            write({ jsonrpc: "2.0", id: 1e300, result: { tools: "wrong" } });
            write({ jsonrpc: "2.0", id: message.id, method: "ping" });
            write({ jsonrpc: "2.0", method: "notifications/message", params: { id: message.id } });
            process.stdout.write("[]" + ending + "{}" + ending + "not json" + ending);
        }
        handle(message);
    });

    function handle({ id, method, params }) {
        if (method === "initialize") {
            if (mode === "exit-on-initialize")
                process.exit(3);
            if (mode === "init-error")
                return refuse(id, { code: -32602, message: "Unsupported protocol version" });
            if (mode === "init-error-bare")
                return refuse(id, { code: -32602 });
            return answer(id, {
                protocolVersion: "2025-03-26",
                capabilities: { tools: {} },
                serverInfo: { name: "fake", version: "1.0" },
            });
        }
        if (method === "tools/list") {
            if (mode === "tools-object")
                return answer(id, { tools: { echo: tools[0] } });
            if (mode === "tools-error")
                return refuse(id, { code: -32601, message: "Method not found" });
            return answer(id, { tools });
        }
        if (method !== "tools/call")
            return refuse(id, { code: -32601, message: "Method not found" });
        switch (params.name) {
        case "echo":
            return answer(id, { content: [{ type: "text", text: `Echo: ${params.arguments.message}` }] });
        case "fail":
            return answer(id, { content: [{ type: "text", text: "failed" }], isError: true });
        case "error":
            return refuse(id, { code: -32000, message: "Tool broke" });
        case "slow":
            late = id;
            return;
        case "flood":
            process.stdout.write("x".repeat(6 * 1024 * 1024));
            return process.stdout.write(ending);
        case "exit":
            process.exit(0);
        }
    }
}
