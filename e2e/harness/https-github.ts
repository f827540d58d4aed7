// The fake GitHub over HTTPS under a test host name that resolves to loopback,
// with a certificate the app trusts in automation mode only.
import {
  startFakeGithubServer,
  type FakeGithubServerOptions,
  type RunningFakeGithubServer,
} from "../../web/github/testing/fake-github-server";
import { mapHostToLoopback } from "./hosts";
import { makeCertificate, type TestCertificate } from "./tls";

export interface HttpsFakeGithub extends RunningFakeGithubServer {
  /** Covers the host and `otherHosts`; its file goes to the app as KESTROVA_TEST_TLS_CERT. */
  readonly certificate: TestCertificate;
}

/** Serves `fake` at https://`host`; `otherHosts` are mapped and certified too, for other fakes. */
export async function startHttpsFakeGithub(
  host: string,
  options: Omit<FakeGithubServerOptions, "hostName" | "tls"> & { otherHosts?: string[] },
): Promise<HttpsFakeGithub> {
  const { otherHosts = [], ...serverOptions } = options;
  const hosts = [host, ...otherHosts];
  const unmap = hosts.map((name) => mapHostToLoopback(name));
  const undo = () => {
    for (const one of unmap) one();
  };
  let certificate: TestCertificate | undefined;
  let server: RunningFakeGithubServer;
  try {
    certificate = makeCertificate(hosts);
    server = await startFakeGithubServer({
      ...serverOptions,
      hostName: host,
      tls: { cert: certificate.cert, key: certificate.key },
    });
  } catch (error) {
    certificate?.remove();
    undo();
    throw error;
  }
  const issued = certificate;
  return {
    fake: server.fake,
    url: server.url,
    apiBaseUrl: server.apiBaseUrl,
    port: server.port,
    tlsConnections: () => server.tlsConnections(),
    certificate: issued,
    async close() {
      try {
        await server.close();
      } finally {
        issued.remove();
        undo();
      }
    },
  };
}
