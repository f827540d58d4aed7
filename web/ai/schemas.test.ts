import { describe, expect, it } from "vitest";
import { aiDashboardSchema } from "./dashboard/schema";
import { prBriefSchema } from "./brief/schema";
import { turnInferenceSchema } from "./turn-inference/schema";

// The schema texts are part of the Codex prompt and go to OpenRouter as they
// stand: any change to them must show up here.
describe("result schemas", () => {
  it.each([
    ["ai_dashboard", aiDashboardSchema],
    ["turn_inference", turnInferenceSchema],
    ["pr_brief", prBriefSchema],
  ])("%s is frozen", async (name, schema) => {
    await expect(`${JSON.stringify(schema, null, 2)}\n`).toMatchFileSnapshot(`golden/${name}.schema.txt`);
  });

  it("levels of the dashboard schema list type, additionalProperties, required and properties in that order", () => {
    const objects: Record<string, unknown>[] = [];
    const walk = (node: unknown) => {
      if (typeof node !== "object" || node === null) return;
      const record = node as Record<string, unknown>;
      if (record.type === "object") objects.push(record);
      Object.values(record).forEach(walk);
    };
    walk(aiDashboardSchema);
    expect(objects).toHaveLength(6);
    for (const object of objects)
      expect(Object.keys(object)).toEqual(["type", "additionalProperties", "required", "properties"]);
  });
});
