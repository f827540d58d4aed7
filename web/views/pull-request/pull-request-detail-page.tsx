// The route "/pull-requests/$pullRequestId"; the router decodes the id.
import { Link, useParams } from "@tanstack/react-router";
import { useExperimentalFeatures } from "../../client-state/experimental-features";
import { buttonVariants } from "../kit";
import { DetailMessagePanel } from "./detail-parts";
import { PullRequestDetailView } from "./pull-request-detail-view";

export function PullRequestDetailPage() {
  const { pullRequestId } = useParams({ from: "/pull-requests/$pullRequestId" });
  const { pullRequestDetail } = useExperimentalFeatures();
  if (!pullRequestDetail) {
    return (
      <DetailMessagePanel
        title="Pull request not available"
        text="Return to the dashboard to view pull requests on your board."
        action={
          <Link to="/" className={buttonVariants({ variant: "outline", size: "sm" })}>
            Back to dashboard
          </Link>
        }
      />
    );
  }
  return <PullRequestDetailView key={pullRequestId} pullRequestId={pullRequestId} />;
}
