// The usual start of a file: the fake GitHub over HTTPS under a test host
// name, and the app launched trusting its certificate, on its first page.
import type { FakeGithub } from "../../web/github/testing/fake-github";
import { launchApp, type RunningApp } from "./app";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "./https-github";

export async function launchWithFakeGithub(
  host: string,
  fake: FakeGithub,
): Promise<{ github: HttpsFakeGithub; app: RunningApp }> {
  const github = await startHttpsFakeGithub(host, { fake });
  try {
    const app = await launchApp({ env: { KESTROVA_TEST_TLS_CERT: github.certificate.certFile } });
    await app.ready();
    return { github, app };
  } catch (error) {
    await github.close();
    throw error;
  }
}
